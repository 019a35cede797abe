// Process entry: logging first, then the one Application and its run, logging last.
#include <memory>

#include "Application.h"
#include "base/Log.h"

int main(int argc, char** argv)
{
    Tmpl::StartLogging();
    auto application = std::make_shared<Tmpl::Application>();
    const int32_t result = application->Run(argc, argv);
    application.reset();
    Tmpl::StopLogging();
    return result;
}
