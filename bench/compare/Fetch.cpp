// One whole sign-in plus check as the notifier does it, as a program of its
// own so that its start-up costs what the notifier's part of it costs:
// the login signs in, asks CAPA and logs out, then the check signs in again,
// STAT, UIDL, TOP of the ten newest, QUIT, and the parse of each.
//
//   norvane-bench-fetch HOST PORT USER PASSWORD [DATADIR]
//                                        exit 0 when ten mails came
//
// DATADIR holds the parser's temporary file and the session's database, as
// the notifier's data folder does from one check to the next; without it a
// fresh folder is made and removed.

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
    if (argc != 5 && argc != 6)
        return 2;
    char tmpl[] = "/tmp/norvane-bench-fetch-XXXXXX";
    const char* dir = argc == 6 ? argv[5] : ::mkdtemp(tmpl);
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
            CheckMailBlock block{session, 0};
            rc = RunCheckMail(block).records.size() == 10 ? 0 : 3;
        }
    }
    if (argc == 5)
        std::filesystem::remove_all(dir);
    return rc;
}
