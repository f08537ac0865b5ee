// Test helper for the window door under Xvfb, where no window manager runs:
//   x11_poke close WINDOW   sends the close request (WM_DELETE_WINDOW)
//   x11_poke key WINDOW KEY focuses the window and types KEY ("ctrl+q")
//   x11_poke keys WINDOW KEY...  focuses the window once and types each KEY
//   x11_poke asks-state WINDOW KEY STATE
//                           types KEY and waits up to 10 s for the window to
//                           ask the window manager to add STATE
//                           ("_NET_WM_STATE_FULLSCREEN"); exits 1 otherwise
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int close_request(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  return 0;
}

int type_key(Display* d, Window w, const std::string& combo, bool focus = true) {
  std::vector<KeyCode> codes;
  std::size_t start = 0;
  while (start <= combo.size()) {
    std::size_t plus = combo.find('+', start);
    std::string part = combo.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    KeySym sym = part == "ctrl" ? XK_Control_L : part == "shift" ? XK_Shift_L : XStringToKeysym(part.c_str());
    if (sym == NoSymbol) return 2;
    codes.push_back(XKeysymToKeycode(d, sym));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (focus) {
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  usleep(200 * 1000);
  for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  XSync(d, False);
  return 0;
}

int asks_state(Display* d, Window w, const std::string& combo, const char* state) {
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  if (int rc = type_key(d, w, combo); rc != 0) return rc;
  Atom wm_state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom wanted = XInternAtom(d, state, False);
  for (int waited = 0; waited < 10000; waited += 20) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != ClientMessage || e.xclient.window != w || e.xclient.message_type != wm_state) continue;
      bool adds = e.xclient.data.l[0] == 1;
      bool names = static_cast<Atom>(e.xclient.data.l[1]) == wanted || static_cast<Atom>(e.xclient.data.l[2]) == wanted;
      if (adds && names) return 0;
    }
    usleep(20 * 1000);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  Window w = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
  int rc = 2;
  if (std::strcmp(argv[1], "close") == 0) rc = close_request(d, w);
  if (std::strcmp(argv[1], "key") == 0 && argc > 3) rc = type_key(d, w, argv[3]);
  if (std::strcmp(argv[1], "keys") == 0) {
    for (int i = 3; i < argc; ++i) {
      rc = type_key(d, w, argv[i], i == 3);
      if (rc != 0) break;
    }
  }
  if (std::strcmp(argv[1], "asks-state") == 0 && argc > 4) rc = asks_state(d, w, argv[3], argv[4]);
  XCloseDisplay(d);
  return rc;
}
