// A second start in its own process: exits with the result of Acquire()
// (0 first, 1 another instance runs) after handing over its notice.
// Arguments: <directory> <notice>.

#include "platform/SingleInstance.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    norvane::SingleInstance instance(QStringLiteral("norvane_sole_mutext"), QString::fromLocal8Bit(argv[1]));
    const int r = instance.Acquire();
    if (r == norvane::SingleInstance::kOther && !instance.HandOver(QByteArray(argv[2]).toUInt()))
        return 3;
    return r;
}
