/*
 * Keeps an OpenGL texture in step with its bitmap and tracks the texture names in use. The first
 * upload names the texture, enters it in the list's live names and takes a reference; later ones
 * send what the bitmap reports as changed. Releasing moves the name from live to pending and gives
 * the reference back, so the list stays alive as long as a named texture points to it.
 */
#include "gui/gl/opengl_texture.h"

#include <algorithm>

namespace gui {

void OpenGLTextureList::dropReference()
{
    if (--references <= 0)
        delete this;
}

void OpenGLTexture::upload(OpenGLTextureList& list, IBitmap& bitmap, const GLFunctions& gl)
{
    if (textureName == 0) {
        GLuint name = 0;
        gl.genTextures(1, &name);
        textureName = name;
        textureList = &list;
        list.live.push_back(textureName);
        list.addReference();
        gl.bindTexture(GL_TEXTURE_2D, textureName);
        gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    } else {
        gl.bindTexture(GL_TEXTURE_2D, textureName);
    }
    const PixelRect b = bitmap.pixelBounds();
    const Pixel* pixels = bitmap.pixels();
    switch (bitmap.dirtyState()) {
    case 0:
        gl.texImage2D(GL_TEXTURE_2D, 0, GL_RGBA, b.right, b.bottom, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        break;
    case 1: {
        std::int32_t count = 0;
        const PixelRect* rects = bitmap.dirtyRects(count);
        // Rows of a rectangle lie a whole bitmap width apart in memory, so the row length is set
        // for these uploads and put back to 0 afterwards; left set, it would skew later uploads of
        // other widths.
        gl.pixelStorei(GL_UNPACK_ROW_LENGTH, b.right);
        for (std::int32_t i = 0; i < count; ++i) {
            // Only the part inside the bitmap: a stale rectangle must not reach past its pixels.
            PixelRect r = rects[i];
            r.intersect(b);
            if (r.isEmpty() || pixels == nullptr)
                continue;
            gl.texSubImage2D(GL_TEXTURE_2D, 0, r.left, r.top, r.width(), r.height(), GL_BGRA, GL_UNSIGNED_BYTE,
                             pixels + std::int64_t(r.top) * b.right + r.left);
        }
        gl.pixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        break;
    }
    default:
        break;
    }
    bitmap.markClean();
}

void OpenGLTexture::release()
{
    if (textureList != nullptr) {
        auto& live = textureList->live;
        const auto it = std::find(live.begin(), live.end(), textureName);
        if (it != live.end())
            live.erase(it);
        textureList->pending.push_back(textureName);
        // Must follow the last use of the list, which this call may delete.
        textureList->dropReference();
    }
    delete this;
}

} // namespace gui
