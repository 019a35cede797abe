// GLFW's error callback: each error GLFW reports becomes one ERROR record tagged "GLFW".
#pragma once

namespace Tmpl
{

// The code in lower-case hexadecimal, ": ", and the description with its control characters
// escaped, so a description quoting outside text stays one record.
void OnGlfwError(int code, const char* description);

} // namespace Tmpl
