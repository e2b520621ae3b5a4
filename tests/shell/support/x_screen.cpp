/*
 * Creates a mode of the requested size on its own connection, attaches it to the first output,
 * switches the first CRTC to it and then sets the screen size to match. The result is true only if
 * the CRTC accepted the mode.
 */
#include "x_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

namespace vellarin::testing {

bool resize_screen(const std::string& display, int width, int height) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  // The new mode is this connection's resource: kept after it closes.
  XSetCloseDownMode(x, RetainPermanent);
  Window root = DefaultRootWindow(x);
  XRRScreenResources* resources = XRRGetScreenResources(x, root);
  bool done = false;
  if (resources != nullptr && resources->noutput > 0 && resources->ncrtc > 0) {
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo mode{};
    mode.width = static_cast<unsigned>(width);
    mode.height = static_cast<unsigned>(height);
    // Totals equal the visible size, leaving no blanking, so the clock below gives 60 Hz: 1024x768
    // needs 47,185,920.
    mode.hTotal = mode.width;
    mode.vTotal = mode.height;
    mode.dotClock = 60ul * mode.width * mode.height;
    mode.name = name.data();
    mode.nameLength = static_cast<unsigned>(name.size());
    RRMode id = XRRCreateMode(x, root, &mode);
    XRRAddOutputMode(x, resources->outputs[0], id);
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, resources->crtcs[0]);
    if (crtc != nullptr) {
      done = XRRSetCrtcConfig(x, resources, resources->crtcs[0], CurrentTime, 0, 0, id, RR_Rotate_0,
                              crtc->outputs, crtc->noutput) == RRSetConfigSuccess;
      XRRFreeCrtcInfo(crtc);
    }
    // Millimetres at 96 dots per inch.
    if (done) XRRSetScreenSize(x, root, width, height, width * 254 / 960, height * 254 / 960);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  // Waits until the server has processed the requests, so the change is in effect when the caller
  // continues.
  XSync(x, False);
  XCloseDisplay(x);
  return done;
}

}  // namespace vellarin::testing
