#include "KeyState.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

#if TELLARC_HAVE_X11
#include <X11/XKBlib.h>
#endif

KeyLockState QueryKeyLockState() {
    KeyLockState state;
#if TELLARC_HAVE_X11
    auto* pX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* pDisplay = pX11 ? pX11->display() : nullptr;
    if (pDisplay == nullptr) return state;
    // Ask by indicator name: the bit order of the indicator mask differs
    // between keyboard maps.
    // Atoms are looked up once; each lookup is a round trip to the server.
    static Display* s_pAtomsFor = nullptr;
    static Atom s_atoms[3] = {None, None, None};
    if (s_pAtomsFor != pDisplay) {
        s_pAtomsFor = pDisplay;
        const char* const names[3] = {"Caps Lock", "Num Lock", "Scroll Lock"};
        for (int i = 0; i < 3; ++i) s_atoms[i] = XInternAtom(pDisplay, names[i], True);
    }
    auto query = [pDisplay](Atom atom) {
        Bool bOn = False;
        if (atom == None) return false;
        if (!XkbGetNamedIndicator(pDisplay, atom, nullptr, &bOn, nullptr, nullptr)) return false;
        return bOn == True;
    };
    state.bCaps = query(s_atoms[0]);
    state.bNum = query(s_atoms[1]);
    state.bScroll = query(s_atoms[2]);
#endif
    return state;
}
