// The OpenGL headers with the prototypes of every version: the contexts are
// compatibility contexts, whose functions libGL exports directly.
#ifndef KEL_UI_KELOPENGLGL_H
#define KEL_UI_KELOPENGLGL_H

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#endif
