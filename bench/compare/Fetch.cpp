// One whole sign-in plus check as the notifier does it, as a program of its
// own so that its start-up costs what the notifier's part of it costs:
// sign in, then the check signs in again, STAT, UIDL, RETR of the ten newest
// and the parse of each.
//
//   norvane-bench-fetch HOST PORT USER PASSWORD     exit 0 when ten mails came

#include "mail/CheckMailThread.h"
#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace norvane;

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    // The parser's temporary file and the session's database go here.
    char tmpl[] = "/tmp/norvane-bench-fetch-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir)
        return 1;
    ::setenv("APPDATA", dir, 1);
    LatestTenMailConfig config;
    config.port = static_cast<uint16_t>(std::atoi(argv[2]));
    config.databaseKey = "K3yD4t4b";
    int rc = 1;
    {
        auto session = std::make_shared<LatestTenMail>(config);
        if (session->Init(argv[3], argv[1], argv[4]) == 0) {
            CheckMailBlock block{session, MailParser::GetInstance(), 0};
            rc = RunCheckMail(block).size() == 10 ? 0 : 3;
        }
    }
    std::filesystem::remove_all(dir);
    return rc;
}
