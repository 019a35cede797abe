// GLFW's errors into the log; installed before glfwInit so its own failures are logged too.
#include "GlfwError.h"

#include "base/Log.h"

namespace Tmpl
{

void OnGlfwError(int code, const char* description)
{
    LOG(Error, "GLFW") << std::hex << code << ": " << EscapeControlCharacters(description ? description : "");
}

} // namespace Tmpl
