#include "monitor/LastMailFile.h"

#include "monitor/SubjectMark.h"
#include "platform/DateText.h"
#include "platform/FileIo.h"

#include <cerrno>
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return false;
    }
    if (!fileio::writeAll(fd, content)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // close() reports write errors the file system held back (full disk on NFS, quota).
    return ::close(fd) == 0;
}

} // namespace monitor
