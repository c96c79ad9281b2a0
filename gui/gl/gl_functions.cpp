/*
 * Fills the table of OpenGL calls from the library the program links against. The 1.1 entry points
 * are copied as plain function addresses, which needs no context. The three multitexture ones stay
 * null until loadMultitexture asks the table's own loader for them, so that call must come before
 * their first use.
 */
#include "gui/gl/gl_functions.h"

#include <GL/glx.h>

namespace gui {

namespace {

void* glxLoader(const char* name)
{
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

} // namespace

GLFunctions GLFunctions::system()
{
    GLFunctions f;
    f.getProcAddress = glxLoader;
    f.getString = ::glGetString;
    f.enable = ::glEnable;
    f.disable = ::glDisable;
    f.enableClientState = ::glEnableClientState;
    f.disableClientState = ::glDisableClientState;
    f.blendFunc = ::glBlendFunc;
    f.shadeModel = ::glShadeModel;
    f.matrixMode = ::glMatrixMode;
    f.loadIdentity = ::glLoadIdentity;
    f.ortho = ::glOrtho;
    f.viewport = ::glViewport;
    f.scissor = ::glScissor;
    f.texEnvi = ::glTexEnvi;
    f.vertexPointer = ::glVertexPointer;
    f.colorPointer = ::glColorPointer;
    f.texCoordPointer = ::glTexCoordPointer;
    f.color4f = ::glColor4f;
    f.drawArrays = ::glDrawArrays;
    f.drawElements = ::glDrawElements;
    f.genTextures = ::glGenTextures;
    f.deleteTextures = ::glDeleteTextures;
    f.bindTexture = ::glBindTexture;
    f.texParameteri = ::glTexParameteri;
    f.texImage2D = ::glTexImage2D;
    f.texSubImage2D = ::glTexSubImage2D;
    f.pixelStorei = ::glPixelStorei;
    f.clear = ::glClear;
    return f;
}

bool GLFunctions::loadMultitexture()
{
    // Cleared first so that a failed lookup leaves nulls, not pointers from an earlier context.
    activeTexture = nullptr;
    clientActiveTexture = nullptr;
    multiTexCoord2f = nullptr;
    if (getProcAddress == nullptr)
        return false;
    activeTexture = reinterpret_cast<TextureUnitProc>(getProcAddress("glActiveTexture"));
    clientActiveTexture = reinterpret_cast<TextureUnitProc>(getProcAddress("glClientActiveTexture"));
    multiTexCoord2f = reinterpret_cast<MultiTexCoordProc>(getProcAddress("glMultiTexCoord2f"));
    // A loader may find some of the three and not others; those found stay in the table even when
    // the result is false.
    return activeTexture != nullptr && clientActiveTexture != nullptr && multiTexCoord2f != nullptr;
}

} // namespace gui
