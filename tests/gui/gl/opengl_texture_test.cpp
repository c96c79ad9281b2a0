/*
 * Checks when a texture calls OpenGL, using a function table whose entries log their arguments
 * instead of reaching a driver. A bitmap owns its texture; upload sends the pixels and enters the
 * texture's name in a shared list, and deleting the bitmap moves that name from live to pending
 * without an OpenGL call. The log is reached through one global pointer, so the table works only
 * while a fixture exists.
 */
#include "gui/gl/opengl_texture.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/bitmap.h"

using namespace gui;

namespace {

// A table without a context: records what the texture asks of OpenGL.
struct Recorder
{
    std::atomic<int> calls {0};
    GLuint nextName = 7;
    int images = 0;
    std::vector<std::vector<GLint>> subImages;
    std::vector<const void*> subImagePixels;
    std::vector<GLint> rowLengths;
};
// The lambdas below capture nothing and find the log through this pointer, so calling one while it
// is null would crash.
Recorder* recorder = nullptr;

GLFunctions recordingFunctions()
{
    GLFunctions f;
    f.genTextures = [](GLsizei n, GLuint* names) {
        ++recorder->calls;
        for (GLsizei i = 0; i < n; ++i)
            names[i] = recorder->nextName++;
    };
    f.bindTexture = [](GLenum, GLuint) { ++recorder->calls; };
    f.texParameteri = [](GLenum, GLenum, GLint) { ++recorder->calls; };
    f.texImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {
        ++recorder->calls;
        ++recorder->images;
    };
    f.texSubImage2D = [](GLenum, GLint, GLint x, GLint y, GLsizei w, GLsizei h, GLenum, GLenum, const void* p) {
        ++recorder->calls;
        recorder->subImages.push_back({x, y, w, h});
        recorder->subImagePixels.push_back(p);
    };
    f.pixelStorei = [](GLenum name, GLint value) {
        ++recorder->calls;
        if (name == GL_UNPACK_ROW_LENGTH)
            recorder->rowLengths.push_back(value);
    };
    f.deleteTextures = [](GLsizei, const GLuint*) { ++recorder->calls; };
    return f;
}

class OpenGLTextureTest : public ::testing::Test
{
protected:
    OpenGLTextureTest() { recorder = &record; }
    ~OpenGLTextureTest() override
    {
        recorder = nullptr;
        // Gives up the reference that came with new; textures may hold others, so the list must
        // not be deleted directly.
        list->dropReference();
    }

    Recorder record;
    GLFunctions gl = recordingFunctions();
    OpenGLTextureList* list = new OpenGLTextureList;
};

} // namespace

TEST_F(OpenGLTextureTest, UploadsWholeThenChangedRectanglesThenNothing)
{
    Bitmap image;
    image.setPixelSize(20, 10);
    image.clear();
    ASSERT_EQ(image.dirtyState(), 0u);
    auto* texture = new OpenGLTexture;
    image.setTexture(texture);

    texture->upload(*list, image, gl);
    EXPECT_EQ(texture->name(), 7u);
    EXPECT_EQ(texture->list(), list);
    EXPECT_EQ(list->live, std::vector<std::uint32_t> {7});
    EXPECT_EQ(list->referenceCount(), 2);
    EXPECT_EQ(record.images, 1);
    EXPECT_TRUE(record.subImages.empty());
    EXPECT_EQ(image.dirtyState(), 2u);

    image.fillRect(Rect(3, 4, 9, 6), Color(255, 0, 0));
    texture->upload(*list, image, gl);
    EXPECT_EQ(record.images, 1);
    ASSERT_EQ(record.subImages.size(), 1u);
    // The edges 3, 4, 9, 6 become position 3, 4 and size 9 - 3 = 6 by 6 - 4 = 2.
    EXPECT_EQ(record.subImages[0], (std::vector<GLint> {3, 4, 6, 2}));
    EXPECT_EQ(record.subImagePixels[0], image.pixels() + 4 * 20 + 3);
    // Row length 20 makes OpenGL step over the rest of each bitmap row. The 0 restores the
    // default, or later uploads would be read with the wrong stride.
    EXPECT_EQ(record.rowLengths, (std::vector<GLint> {20, 0}));

    const int before = record.calls;
    texture->upload(*list, image, gl);
    EXPECT_EQ(record.calls, before + 1); // bound, nothing uploaded
    EXPECT_EQ(list->live.size(), 1u);
}

TEST_F(OpenGLTextureTest, ReleaseOnAnotherThreadOnlyMovesTheName)
{
    auto* image = new Bitmap;
    image->setPixelSize(4, 4);
    image->clear();
    auto* texture = new OpenGLTexture;
    image->setTexture(texture);
    texture->upload(*list, *image, gl);
    const int before = record.calls;
    // join() completes the release before the plain vectors are read on this thread.
    std::thread([image] { delete image; }).join();
    EXPECT_EQ(record.calls, before);
    EXPECT_TRUE(list->live.empty());
    EXPECT_EQ(list->pending, std::vector<std::uint32_t> {7});
    EXPECT_EQ(list->referenceCount(), 1);
}

TEST_F(OpenGLTextureTest, UnnamedTextureReleasesWithoutTheList)
{
    auto* image = new Bitmap;
    image->setTexture(new OpenGLTexture);
    // Without an upload the texture has no name and holds no reference on the list, so the count
    // stays at the fixture's own 1.
    delete image;
    EXPECT_TRUE(list->pending.empty());
    EXPECT_EQ(list->referenceCount(), 1);
    EXPECT_EQ(record.calls, 0);
}
