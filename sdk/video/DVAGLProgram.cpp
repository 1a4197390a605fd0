/*
 * Turns a vertex and a fragment shader source into one linked GL program. DVAGLCreateProgram makes
 * the GL names, passes both sources through DVAGLCompileShader, links, and then runs one shared
 * clean-up for success and failure alike. Failures go through DVAGLReportError, and the caller's
 * program variable is written only on success.
 */
#include "sdk/video/DVAGLProgram.h"

#include "sdk/foundation/DVAInternalErrorAdditions.h"

#include <GLES2/gl2.h>
#include <cinttypes>
#include <cstdio>
#include <vector>

void DVAGLReportError(const std::string& message, platform::Error* error) {
    if (error) *error = dva_errorWithCodeDescription(DVAInternalErrorCodeInternalError, message);
}

bool DVAGLCompileShader(unsigned shader, const std::string& source, unsigned shaderType, platform::Error* error) {
    if (shader == 0) {
        DVAGLReportError("Invalid shader identifier.", error);
        return false;
    }
    const GLchar* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        // The text around the source takes at most 49 bytes (32 before it, 6 for the type label,
        // 10 digits of a 32-bit value, the terminator), so 96 extra bytes keep the message from
        // being cut.
        std::vector<char> message(source.size() + 96);
        std::snprintf(message.data(), message.size(), "Failed compiling shader source: %s type %lld", source.c_str(),
                      static_cast<long long>(shaderType));
        DVAGLReportError(message.data(), error);
        return false;
    }
    return true;
}

bool DVAGLCreateProgram(const std::string& vertexSource, const std::string& fragmentSource, unsigned* program,
                        platform::Error* error) {
    if (!program) {
        DVAGLReportError("Couldn't create OpenGL program as the output program pointer is empty.", error);
        return false;
    }
    const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    const GLuint created = glCreateProgram();
    // The && stops at a failed vertex shader, so its error is not overwritten by one from the
    // fragment shader.
    bool ok = DVAGLCompileShader(vertexShader, vertexSource, GL_VERTEX_SHADER, error) &&
              DVAGLCompileShader(fragmentShader, fragmentSource, GL_FRAGMENT_SHADER, error);
    if (ok && (vertexShader == 0 || fragmentShader == 0 || created == 0)) {
        DVAGLReportError("OpenGL shaders invalid.", error);
        ok = false;
    }
    // Kept apart from ok because a failed link leaves ok false while both shaders are still
    // attached.
    bool attached = false;
    if (ok) {
        attached = true;
        glAttachShader(created, vertexShader);
        glAttachShader(created, fragmentShader);
        glLinkProgram(created);
        GLint status = 0;
        glGetProgramiv(created, GL_LINK_STATUS, &status);
        if (status == 0) {
            DVAGLReportError("Failed linking OpenGL program with created vertex and fragment shaders.", error);
            ok = false;
        }
    }
    for (GLuint shader : {vertexShader, fragmentShader}) {
        if (shader == 0) continue;
        // GL puts off deleting a shader for as long as it is attached; a linked program keeps its
        // executable without it.
        if (attached) glDetachShader(created, shader);
        glDeleteShader(shader);
    }
    if (!ok) {
        if (created != 0) glDeleteProgram(created);
        return false;
    }
    *program = created;
    return true;
}
