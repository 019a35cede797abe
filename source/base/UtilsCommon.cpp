// The platform layer's part that is the same on every system, written once over the
// per-system calls of UtilsLinux.cpp and UtilsWindows.cpp: the documents folder without its
// reason, and where the output folder falls back to when that folder cannot be held open.
#include "base/Utils.h"

namespace Tmpl
{

std::string GetDocumentsFolder()
{
    std::string whyNot;
    return GetDocumentsFolder(whyNot);
}

std::shared_ptr<const OutputFolder> OutputFolder::OpenDocuments()
{
    std::string whyNot;
    auto folder = std::make_shared<OutputFolder>(GetDocumentsFolder(whyNot));
    // The folder was replaced between its check and its opening: files go where they would
    // have gone without one.
    if (!folder->IsOpen() && !folder->Path().empty())
    {
        whyNot = "\"" + folder->Path() + "\" was replaced while it was opened";
        folder = std::make_shared<OutputFolder>(std::string());
    }
    folder->fallbackReason = whyNot;
    return folder;
}

} // namespace Tmpl
