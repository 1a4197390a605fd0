/*
 * Shows the video of a player's current item as the contents of one sublayer. A single video
 * output, kept for the layer's whole life, moves from item to item as the current item changes. On
 * each display link tick the layer takes the frame due from that output, converts it to a cairo
 * image and places it by the video gravity. The held frame decides whether a picture shows, and
 * its size is the fallback for layout. A layer needs createWithPlayer, which attaches the sublayer
 * and starts the observation.
 */
#include "platform/media/PlayerLayer.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/media/PlayerItemVideoOutput.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/ImageView.h"

#include <cairo.h>

namespace platform {

namespace {

// An RGBA frame as an image of one point per pixel, alpha premultiplied.
ImagePtr pictureOfFrame(const PixelBuffer& frame) {
    if (frame.format() != PixelBuffer::Format::RGBA || frame.planeCount() != 1) return nullptr;
    const auto& plane = frame.plane(0);
    const int width = static_cast<int>(frame.width()), height = static_cast<int>(frame.height());
    // Rows may be padded, so bytesPerRow can exceed four bytes per pixel; a smaller stride or a
    // short buffer would make the loop below read past the plane.
    if (width <= 0 || height <= 0 || plane.bytesPerRow < frame.width() * 4 ||
        plane.bytes.size() < plane.bytesPerRow * frame.height())
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo requires a flush before its pixels are written directly, and the mark_dirty call after
    // the loop so that it drops anything cached.
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow;
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x, in += 4) {
            const std::uint32_t alpha = in[3];
            // Integer division rounds down: a component of 200 at alpha 128 gives 25600 / 255 =
            // 100, while alpha 255 leaves it unchanged.
            auto premultiplied = [alpha](std::uint32_t component) { return component * alpha / 255; };
            // ARGB32 is a native-endian 32-bit word with alpha in the top byte, so the R, G, B, A
            // bytes are packed by shifts and not copied.
            out[x] = alpha << 24 | premultiplied(in[0]) << 16 | premultiplied(in[1]) << 8 | premultiplied(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return std::make_shared<Image>(surface, 1.0);
}

// An unrecognised gravity string falls back to aspect fit.
ContentMode contentModeForGravity(const std::string& gravity) {
    if (gravity == kLayerVideoGravityResize) return ContentMode::ScaleToFill;
    if (gravity == kLayerVideoGravityResizeAspectFill) return ContentMode::ScaleAspectFill;
    return ContentMode::ScaleAspectFit;
}

} // namespace

// The player is set here and not in the constructor because setPlayer calls shared_from_this,
// which needs a shared_ptr to own the layer already.
std::shared_ptr<PlayerLayer> PlayerLayer::createWithPlayer(PlayerPtr player) {
    auto layer = std::make_shared<PlayerLayer>();
    layer->setMasksToBounds(true);
    layer->picture_->setHidden(true);
    layer->addSublayer(layer->picture_);
    layer->setPlayer(std::move(player));
    return layer;
}

PlayerLayer::PlayerLayer() : output_(PlayerItemVideoOutput::create(PixelBuffer::Format::RGBA)) {}

PlayerLayer::~PlayerLayer() {
    if (displayLink_) displayLink_->invalidate();
    if (player_ && itemObservation_) player_->removeObserver(itemObservation_);
    if (auto item = outputItem_.lock()) item->removeOutput(output_);
}

void PlayerLayer::setPlayer(PlayerPtr player) {
    assertIsMainThread();
    if (player == player_) return;
    if (player_ && itemObservation_) player_->removeObserver(itemObservation_);
    itemObservation_ = 0;
    player_ = std::move(player);
    // The layer owns the player and the display link, so a strong capture in their callbacks would
    // form a cycle and keep the layer alive.
    std::weak_ptr<PlayerLayer> weakSelf = std::static_pointer_cast<PlayerLayer>(shared_from_this());
    if (player_) {
        itemObservation_ = player_->addObserver("currentItem", [weakSelf](const std::string&) {
            if (auto self = weakSelf.lock()) self->followCurrentItem();
        });
    }
    followCurrentItem();
    // The screen's refresh runs while there is a player to show.
    if (player_ && !displayLink_) {
        displayLink_ = DisplayLink::create(nullptr, [weakSelf](const ObjectPtr&, const std::shared_ptr<DisplayLink>& link) {
            // Aims one refresh ahead: a timestamp of 10.000 with a duration of 0.016 asks for the
            // frame due at 10.016.
            if (auto self = weakSelf.lock()) self->refreshForHostTime(link->timestamp() + link->duration());
        });
        displayLink_->addToRunLoop(RunLoop::main(), kRunLoopCommonModes);
    } else if (!player_ && displayLink_) {
        displayLink_->invalidate();
        displayLink_ = nullptr;
    }
}

void PlayerLayer::setVideoGravity(std::string gravity) {
    videoGravity_ = std::move(gravity);
    placePicture();
}

// Does nothing while the item is unchanged, so it can run on every refresh. On a change the output
// leaves the old item before it joins the new one, and the old frame is dropped.
void PlayerLayer::followCurrentItem() {
    const PlayerItemPtr item = player_ ? player_->currentItem() : nullptr;
    const PlayerItemPtr previous = outputItem_.lock();
    if (item == previous) return;
    if (previous) previous->removeOutput(output_);
    outputItem_ = item;
    frame_ = nullptr;
    placePicture();
    // An item that has decoded a picture already hands its latest one over.
    if (item) item->addOutput(output_);
}

void PlayerLayer::refreshForHostTime(double hostTime) {
    assertIsMainThread();
    followCurrentItem();
    if (!outputItem_.expired()) {
        const MediaTime itemTime = output_->itemTimeForHostTime(hostTime);
        if (output_->hasNewPixelBufferForItemTime(itemTime)) {
            // Copying takes the latest due frame and discards older ones. The result can still be
            // null, as another thread may flush the queue after the check above.
            PixelBufferPtr frame = output_->copyPixelBufferForItemTime(itemTime);
            if (auto image = frame ? pictureOfFrame(*frame) : nullptr) {
                frame_ = std::move(frame);
                picture_->setContents(std::move(image));
                ++displayedFrames_;
            }
        }
    }
    // The bounds may have changed since the last refresh.
    placePicture();
}

// Empty until a frame has been shown. A 720 by 576 frame whose item reports 1024 by 576 is laid
// out as 1024 by 576.
Rect PlayerLayer::videoRect() const {
    if (!frame_) return {};
    Size size{static_cast<double>(frame_->width()), static_cast<double>(frame_->height())};
    // The item's presentation size carries the pixel aspect ratio.
    if (auto item = outputItem_.lock(); item && item->presentationSize().width > 0 && item->presentationSize().height > 0)
        size = item->presentationSize();
    return ImageView::placeContent(size, bounds(), contentModeForGravity(videoGravity_));
}

void PlayerLayer::placePicture() {
    if (!frame_) {
        picture_->setHidden(true);
        picture_->setContents(nullptr);
        return;
    }
    const Rect rect = videoRect();
    // The size goes into the bounds and the place into the position, given as the rectangle's
    // centre: a 512 by 288 rectangle at (0, 112) gets position (256, 256).
    picture_->setBounds({0, 0, rect.width(), rect.height()});
    picture_->setPosition({rect.midX(), rect.midY()});
    picture_->setHidden(false);
}

} // namespace platform
