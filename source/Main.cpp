// Process entry: the standard descriptors made safe, logging first, then the one
// Application and its run, logging last.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Application.h"
#include "base/Log.h"
#include "base/Utils.h"

int main(int argc, char** argv)
{
    // Before anything is opened, so no file or socket can become standard output.
    Tmpl::OpenClosedStandardStreams();
    Tmpl::IgnoreBrokenPipes();
    Tmpl::IgnoreFileSizeLimitSignal();
    // Opened once: the log and the report are written into this folder for the whole run.
    const std::shared_ptr<const Tmpl::OutputFolder> folder = Tmpl::OutputFolder::OpenDocuments();
    Tmpl::StartLogging(folder);
    auto application = std::make_shared<Tmpl::Application>(folder);
    const std::vector<std::string> arguments = Tmpl::ProcessArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    int32_t result = -1;
    // Caught here so the stack unwinds: what the run owns (a half-written report) is released.
    try
    {
        result = application->Run(static_cast<int32_t>(arguments.size()), pointers.data());
    }
    catch (const std::exception& error)
    {
        LOG(Error, "Application") << "Stopped by an unexpected error: "
                                  << Tmpl::EscapeControlCharacters(error.what()) << ".";
    }
    application.reset();
    Tmpl::StopLogging();
    return result;
}
