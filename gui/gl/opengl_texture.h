#pragma once
// The textures the OpenGL renderer keeps for the bitmaps it draws. A bitmap
// owns its texture and releases it from its destructor, possibly on another
// thread than the renderer's: release only moves the texture's name to the
// list's pending vector, which the next frame deletes with a context current.
#include <cstdint>
#include <vector>

#include "gui/core/bitmap_interface.h"
#include "gui/gl/gl_functions.h"

namespace gui {

class OpenGLTextureList
{
public:
    OpenGLTextureList() = default;
    OpenGLTextureList(const OpenGLTextureList&) = delete;
    OpenGLTextureList& operator=(const OpenGLTextureList&) = delete;

    std::vector<std::uint32_t> live;
    std::vector<std::uint32_t> pending;

    void addReference() { ++references; }
    // Deletes the list when the last reference goes.
    void dropReference();
    std::int32_t referenceCount() const { return references; }

private:
    ~OpenGLTextureList() = default;
    // One for the renderer that creates the list, one per texture named through it.
    std::int32_t references = 1;
};

class OpenGLTexture : public ITexture
{
public:
    OpenGLTexture() = default;
    OpenGLTexture(const OpenGLTexture&) = delete;
    OpenGLTexture& operator=(const OpenGLTexture&) = delete;

    // Names the texture on first use, binds it and brings it up to date with
    // the bitmap's dirty state; the bitmap is clean afterwards.
    void upload(OpenGLTextureList& list, IBitmap& bitmap, const GLFunctions& gl);
    // Hands the name to the pending vector and deletes the texture; no GL call.
    void release() override;

    std::uint32_t name() const { return textureName; }
    OpenGLTextureList* list() const { return textureList; }

private:
    ~OpenGLTexture() override = default;

    OpenGLTextureList* textureList = nullptr;
    std::uint32_t textureName = 0;
};

} // namespace gui
