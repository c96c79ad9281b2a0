/*
 * Owns the images that editor windows share and lets a window hold one image that is shared, its
 * own or the empty one. The list deletes its images in its destructor, while a reference deletes
 * its image only when its owned flag is set. Shared images are borrowed from the interface's list,
 * so they must outlive the references to them.
 */
#include "gui/core/bitmap_resource_list.h"

#include <memory>

#include "gui/core/bitmap.h"
#include "gui/core/device_backing.h"
#include "gui/core/user_interface.h"

namespace gui {

BitmapResourceList::BitmapResourceList(DeviceBacking* given)
    : backing(given != nullptr ? given : new DeviceBacking), ownsBacking(given == nullptr)
{
}

BitmapResourceList::~BitmapResourceList()
{
    // Images go before the backing they were made on.
    for (Bitmap* b : images)
        delete b;
    images.clear();
    if (ownsBacking)
        delete backing;
}

void BitmapResourceList::release(BitmapResourceList* list)
{
    if (list != nullptr && --list->references == 0)
        delete list;
}

void BitmapResourceList::loadBitmaps(const char* const* names, int count)
{
    if (filled)
        return;
    for (int i = 0; i < count; ++i) {
        // The smart pointer frees this image if load throws; images already added stay in the
        // list.
        auto image = std::make_unique<Bitmap>(backing);
        image->load(std::string(names[i]) + ".png");
        images.push_back(image.release());
    }
}

ImageRef::ImageRef(UserInterface& userInterface) : image(&userInterface.emptyImage()), ui(&userInterface) {}

ImageRef::~ImageRef()
{
    if (owned)
        delete image;
}

void ImageRef::load(const std::string& name)
{
    if (name.empty()) {
        reset();
        return;
    }
    // Loading into a borrowed image would change it for its other users.
    if (!owned) {
        image = new Bitmap(&ui->deviceBacking);
        owned = true;
    }
    image->load(name);
}

void ImageRef::setIndex(int index)
{
    reset();
    const std::vector<Bitmap*>& shared = ui->images().images;
    if (index >= 0 && std::size_t(index) < shared.size() && shared[std::size_t(index)] != nullptr)
        image = shared[std::size_t(index)];
}

Bitmap& ImageRef::own()
{
    if (!owned) {
        image = new Bitmap(&ui->deviceBacking);
        owned = true;
    }
    return *image;
}

void ImageRef::reset()
{
    if (owned)
        delete image;
    owned = false;
    // While the interface goes its empty image may already be gone.
    image = ui->isDestroying() ? nullptr : &ui->emptyImage();
}

} // namespace gui
