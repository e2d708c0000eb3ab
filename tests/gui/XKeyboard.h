#pragma once

// A real keyboard on the test's X server: key presses go through the server (XTest) to
// whichever window the server has given the keyboard, as a user's typing does, so a
// window the window manager has not yet activated, or a window whose keyboard focus sits
// on the wrong component, loses the keys exactly as it would for a user. libX11 and
// libXtst are opened at run time (as JUCE opens libX11), so nothing extra is linked.

#include <juce_core/juce_core.h>

#include <cstdlib>
#if defined(__linux__)
  #include <dlfcn.h>
#endif

namespace zel::test
{
class XKeyboard
{
public:
    XKeyboard()
    {
#if defined(__linux__)
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        xtst = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr || xtst == nullptr)
            return;
        openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
        keysymToKeycode = reinterpret_cast<KeysymToKeycode> (dlsym (x11, "XKeysymToKeycode"));
        stringToKeysym = reinterpret_cast<StringToKeysym> (dlsym (x11, "XStringToKeysym"));
        sync = reinterpret_cast<Sync> (dlsym (x11, "XSync"));
        fakeKey = reinterpret_cast<FakeKey> (dlsym (xtst, "XTestFakeKeyEvent"));
        if (openDisplay != nullptr && closeDisplay != nullptr && keysymToKeycode != nullptr && stringToKeysym != nullptr
            && sync != nullptr && fakeKey != nullptr)
            display = openDisplay (nullptr);
#endif
    }

    ~XKeyboard()
    {
#if defined(__linux__)
        if (display != nullptr)
            closeDisplay (display);
#endif
    }

    XKeyboard (const XKeyboard&) = delete;
    XKeyboard& operator= (const XKeyboard&) = delete;

    /** False where there is no X server or no XTest. */
    bool isAvailable() const noexcept { return display != nullptr; }

    /** Types letters, digits and spaces, key by key; upper case with the shift key. */
    void type (const juce::String& text)
    {
        for (auto c : text)
        {
            const bool upper = juce::CharacterFunctions::isUpperCase (c);
            const auto name = c == ' ' ? juce::String ("space")
                                       : juce::String::charToString (juce::CharacterFunctions::toLowerCase (c));
            if (upper)
                press ("Shift_L", true);
            tap (name);
            if (upper)
                press ("Shift_L", false);
        }
    }

    void pressReturn() { tap ("Return"); }

private:
    void tap (const juce::String& keyName)
    {
        press (keyName, true);
        press (keyName, false);
    }

    void press (const juce::String& keyName, bool down)
    {
#if defined(__linux__)
        if (display == nullptr)
            return;
        const auto code = keysymToKeycode (display, stringToKeysym (keyName.toRawUTF8()));
        jassert (code != 0);
        fakeKey (display, code, down ? 1 : 0, 0);
        sync (display, 0);
#else
        juce::ignoreUnused (keyName, down);
#endif
    }

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using KeysymToKeycode = unsigned char (*) (void*, unsigned long);
    using StringToKeysym = unsigned long (*) (const char*);
    using Sync = int (*) (void*, int);
    using FakeKey = int (*) (void*, unsigned int, int, unsigned long);

    void* x11 = nullptr;
    void* xtst = nullptr;
    void* display = nullptr;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    KeysymToKeycode keysymToKeycode = nullptr;
    StringToKeysym stringToKeysym = nullptr;
    Sync sync = nullptr;
    FakeKey fakeKey = nullptr;
};
} // namespace zel::test
