// fx-wm-close WINDOW: asks an X window to close the way a window manager's
// close button does, with a WM_DELETE_WINDOW client message (without a
// window manager running, nothing else sends one).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fx-wm-close WINDOW-ID\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "fx-wm-close: cannot open the display\n");
    return 1;
  }
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom* list = nullptr;
  int count = 0;
  bool supported = false;
  if (XGetWMProtocols(d, window, &list, &count)) {
    for (int i = 0; i < count; ++i) supported |= list[i] == del;
    XFree(list);
  }
  if (!supported) {
    std::fprintf(stderr, "fx-wm-close: window 0x%lx does not take WM_DELETE_WINDOW\n", window);
    return 1;
  }
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(del);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
