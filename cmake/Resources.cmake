# Embedded data: the generated table of named byte blocks built from resources/.
# Defines the target zel_resources when there is anything to embed.
