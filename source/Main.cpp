// Process entry: logging first, then the one Application, then logging last.
#include "base/Log.h"

int main()
{
    Tmpl::StartLogging();
    LOG(Info, "Application") << "Starting.";
    Tmpl::StopLogging();
    return 0;
}
