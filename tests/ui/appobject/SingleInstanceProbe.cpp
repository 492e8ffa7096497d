// A second copy of the program as far as the single-instance peer goes, for the two-process tests.
//   single_instance_probe send <user folder> <runtime folder> <message>
//       sends the message; prints "sent" (exit 0), "server" when it became the running copy
//       (exit 1) or "failed" (exit 2)
//   single_instance_probe hold <user folder> <runtime folder>
//       becomes the running copy (prints "server", or "client" and exits 1 when another one holds
//       the lock), then prints "message:<text>" for each message until it is killed
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

#include "ui/shell/SingleInstancePeer.h"

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s send|hold <user folder> <runtime folder> [message]\n", argv[0]);
        return 64;
    }
    QCoreApplication app(argc, argv);
    SingleInstancePeer peer(QStringLiteral("VantorTunepostUI"),
                            {QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3])});
    if (std::strcmp(argv[1], "send") == 0 && argc == 5) {
        if (peer.sendMessage(QString::fromUtf8(argv[4]), 5000)) {
            std::printf("sent\n");
            return 0;
        }
        std::printf(peer.isClient() ? "failed\n" : "server\n");
        return peer.isClient() ? 2 : 1;
    }
    if (std::strcmp(argv[1], "hold") == 0) {
        if (peer.isClient()) {
            std::printf("client\n");
            return 1;
        }
        QObject::connect(&peer, &SingleInstancePeer::messageReceived, [](const QString& message) {
            std::printf("message:%s\n", message.toUtf8().constData());
            std::fflush(stdout);
        });
        std::printf("server\n");
        std::fflush(stdout);
        return app.exec();
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 64;
}
