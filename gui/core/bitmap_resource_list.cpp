#include "gui/core/bitmap_resource_list.h"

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

ImageRef::ImageRef(UserInterface& userInterface) : image(&userInterface.emptyImage()), ui(&userInterface) {}

ImageRef::~ImageRef()
{
    if (owned)
        delete image;
}

void ImageRef::reset()
{
    if (owned)
        delete image;
    owned = false;
    image = &ui->emptyImage();
}

} // namespace gui
