#include "windows/remote/remote_page_input.h"

#include "models/session/input_model.h"
#include "views/session/remote_input.h"
#include "windows/remote/remote_image_view.h"
#include "windows/remote/remote_overlays.h"
#include "windows/remote/remote_page.h"
#include "windows/shared/tab_controller.h"

namespace kv {

void installTouchInput(WindowContext &context)
{
    RemotePageHooks &hooks = RemotePageHooks::install(context);
    auto before = hooks.imageInput;
    hooks.imageInput = [before](RemotePage &page, RemoteImageView &view) {
        if (before)
            before(page, view);
        // Owned by the views: one over the image, one over the quality monitor laid on it.
        new RawTouchGestureDetectorRegion(&view, page.ffi(), page.isCamera());
        if (QWidget *monitor = page.qualityMonitor())
            new RawTouchGestureDetectorRegion(monitor, page.ffi(), page.isCamera(),
                                              GestureClock::system(), &view);
    };
}

} // namespace kv
