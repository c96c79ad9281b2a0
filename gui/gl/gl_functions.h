#pragma once
// The OpenGL entry points the renderer calls, gathered in one table so that a
// renderer can be pointed at another context's loader and tests can wrap
// single calls (count uploads, supply driver strings).
#include <GL/gl.h>
#include <GL/glext.h>

namespace gui {

struct GLFunctions
{
    using ProcLoader = void* (*)(const char* name);

    // Looks up extension and post-1.1 entry points of the current context.
    ProcLoader getProcAddress = nullptr;

    decltype(&::glGetString) getString = nullptr;
    decltype(&::glEnable) enable = nullptr;
    decltype(&::glDisable) disable = nullptr;
    decltype(&::glEnableClientState) enableClientState = nullptr;
    decltype(&::glDisableClientState) disableClientState = nullptr;
    decltype(&::glBlendFunc) blendFunc = nullptr;
    decltype(&::glShadeModel) shadeModel = nullptr;
    decltype(&::glMatrixMode) matrixMode = nullptr;
    decltype(&::glLoadIdentity) loadIdentity = nullptr;
    decltype(&::glOrtho) ortho = nullptr;
    decltype(&::glViewport) viewport = nullptr;
    decltype(&::glScissor) scissor = nullptr;
    decltype(&::glTexEnvi) texEnvi = nullptr;
    decltype(&::glVertexPointer) vertexPointer = nullptr;
    decltype(&::glColorPointer) colorPointer = nullptr;
    decltype(&::glTexCoordPointer) texCoordPointer = nullptr;
    decltype(&::glColor4f) color4f = nullptr;
    decltype(&::glDrawArrays) drawArrays = nullptr;
    decltype(&::glDrawElements) drawElements = nullptr;
    decltype(&::glGenTextures) genTextures = nullptr;
    decltype(&::glDeleteTextures) deleteTextures = nullptr;
    decltype(&::glBindTexture) bindTexture = nullptr;
    decltype(&::glTexParameteri) texParameteri = nullptr;
    decltype(&::glTexImage2D) texImage2D = nullptr;
    decltype(&::glTexSubImage2D) texSubImage2D = nullptr;
    decltype(&::glPixelStorei) pixelStorei = nullptr;
    decltype(&::glClear) clear = nullptr;

    // The three multitexture entry points, filled by loadMultitexture.
    using TextureUnitProc = void (*)(GLenum unit);
    using MultiTexCoordProc = void (*)(GLenum unit, GLfloat s, GLfloat t);
    TextureUnitProc activeTexture = nullptr;
    TextureUnitProc clientActiveTexture = nullptr;
    MultiTexCoordProc multiTexCoord2f = nullptr;

    // libGL's own entry points, extensions through glXGetProcAddressARB.
    static GLFunctions system();

    // Looks up glActiveTexture, glClientActiveTexture and glMultiTexCoord2f
    // for the current context; false when one of them is missing.
    bool loadMultitexture();
};

} // namespace gui
