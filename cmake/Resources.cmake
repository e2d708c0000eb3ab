# Embedded data: the generated table of named byte blocks built from resources/.
# Defines the target zel_resources when there is anything to embed.
#
# Every file under resources/ becomes one entry of the EmbeddedResources table
# (models/, ir/, presets/, images/, scripts/ ...), except:
#   - resources/fonts/, which goes into its own table, EmbeddedFonts (zel_fonts);
#   - text documents kept beside the data (*.md, *.txt: read-me and licence files);
#   - hidden files (names starting with "."), such as desktop folder metadata.
# The table follows whatever the folders hold: amplifier models dropped into
# resources/models/ join it at the next build.

file(GLOB_RECURSE _zel_resource_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
     "${CMAKE_SOURCE_DIR}/resources/*")
list(FILTER _zel_resource_files EXCLUDE REGEX "/resources/fonts/")
list(FILTER _zel_resource_files EXCLUDE REGEX "\\.(md|txt)$")
list(FILTER _zel_resource_files EXCLUDE REGEX "/\\.[^/]*$")
list(SORT _zel_resource_files)

file(GLOB _zel_font_files CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/resources/fonts/*.ttf"
     "${CMAKE_SOURCE_DIR}/resources/fonts/*.otf")
list(SORT _zel_font_files)

# juce_add_binary_data reruns its generator only when the list of files changes;
# the extra dependencies make it rerun when a file's content changes too.
function(zel_add_binary_table target namespace header)
  juce_add_binary_data(${target} NAMESPACE ${namespace} HEADER_NAME ${header} SOURCES ${ARGN})
  set(_first "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode/BinaryData1.cpp")
  add_custom_command(OUTPUT "${_first}" APPEND DEPENDS ${ARGN})
endfunction()

if(_zel_font_files)
  zel_add_binary_table(zel_fonts EmbeddedFonts EmbeddedFontsData.h ${_zel_font_files})
endif()

if(_zel_resource_files)
  zel_add_binary_table(zel_resources EmbeddedResources EmbeddedResourcesData.h ${_zel_resource_files})
  # The fonts travel with the resources: whoever links zel_resources (the shared
  # code target ZelTrune, see Plugin.cmake) gets both tables.
  if(TARGET zel_fonts)
    target_link_libraries(zel_resources INTERFACE zel_fonts)
  endif()
endif()
