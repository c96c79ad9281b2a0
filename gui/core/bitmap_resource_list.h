#pragma once
// Images shared by the editor windows of one module, reference counted, and a
// reference to one image of a window (an owned image loaded by name, or the
// window's empty image).
#include <cstdint>
#include <string>
#include <vector>

namespace gui {

class Bitmap;
class DeviceBacking;
class UserInterface;

class BitmapResourceList
{
public:
    // A backing given here is not owned; without one the list makes its own.
    explicit BitmapResourceList(DeviceBacking* backing = nullptr);
    virtual ~BitmapResourceList();
    BitmapResourceList(const BitmapResourceList&) = delete;
    BitmapResourceList& operator=(const BitmapResourceList&) = delete;

    // Unless filled: one image per name, loaded from the resource name + ".png"
    // on the list's backing; loading errors propagate.
    void loadBitmaps(const char* const* names, int count);
    void addReference() { ++references; }
    // Deletes the list with its last reference.
    static void release(BitmapResourceList* list);

    std::vector<Bitmap*> images; // owned
    DeviceBacking* backing;
    bool ownsBacking;
    // When set, loading does nothing: the images are there.
    bool filled = false;
    std::int32_t references = 1;
};

class ImageRef
{
public:
    explicit ImageRef(UserInterface& userInterface);
    ~ImageRef();
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;

    Bitmap& get() const { return *image; }
    // A name loads into an owned image; an empty name points back at the
    // window's empty image.
    void load(const std::string& name);
    // An image of the window's shared image list, not owned; an index
    // without an image there (-1 among them) gives the empty image.
    void setIndex(int index);
    bool isOwned() const { return owned; }
    // Points back at the window's empty image, deleting an owned one.
    void reset();
    // An owned image on the window's backing (made once) for derived art.
    Bitmap& own();

private:
    Bitmap* image;
    bool owned = false;
    UserInterface* ui;
};

} // namespace gui
