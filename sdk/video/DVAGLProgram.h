#pragma once
// The three functions that build a GL program from a vertex and a fragment
// shader source. Each failure is reported as an error of the SDK's internal
// domain, code 2, whose description is the failure's message, through `error`
// when it is given. Call them on a thread with a current GL context.
#include "platform/foundation/Error.h"

#include <string>

// Compiles, links and answers the program in *program; on failure nothing is
// left behind (shaders and program are deleted).
bool DVAGLCreateProgram(const std::string& vertexSource, const std::string& fragmentSource, unsigned* program,
                        platform::Error* error);
// Sets the source of `shader` and compiles it.
bool DVAGLCompileShader(unsigned shader, const std::string& source, unsigned shaderType, platform::Error* error);
// Stores an internal error with the message when `error` is given.
void DVAGLReportError(const std::string& message, platform::Error* error);
