// Process entry: the standard descriptors made safe, logging first, then the one
// Application and its run, logging last.
#include <memory>

#include "Application.h"
#include "base/Log.h"
#include "base/Utils.h"

int main(int argc, char** argv)
{
    // Before anything is opened, so no file or socket can become standard output.
    Tmpl::OpenClosedStandardStreams();
    Tmpl::StartLogging();
    auto application = std::make_shared<Tmpl::Application>();
    const int32_t result = application->Run(argc, argv);
    application.reset();
    Tmpl::StopLogging();
    return result;
}
