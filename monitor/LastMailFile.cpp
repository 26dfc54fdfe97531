#include "monitor/LastMailFile.h"

#include "monitor/SubjectMark.h"
#include "platform/DateText.h"
#include "platform/FileIo.h"

#include <fcntl.h>
#include <unistd.h>

namespace monitor {

std::string lastMailText(double written, const LastMail& mail) {
    std::string text;
    for (const std::string& line : {datetext::dateTimeText(written), mail.senderAddress, mail.senderName, mail.subject,
                                    markSubject(mail.subject)}) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool writeLastMailFile(const std::string& path, const std::string& content) {
    fileio::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (file.get() < 0) {
        return false;
    }
    // close() also reports write errors the file system held back (full disk on NFS, quota).
    return fileio::writeAll(file.get(), content) && file.close();
}

} // namespace monitor
