// A second copy of the program as far as the single-instance peer goes, for the two-process tests.
//   single_instance_probe send <user folder> <message> [timeout ms]
//       sends the message (waiting 5000 ms unless told otherwise); prints "sent" (exit 0),
//       "server" when it became the running copy (exit 1), "failed" when the running copy did not
//       answer (exit 2) or "unavailable" (exit 3)
//   single_instance_probe hold <user folder>
//       becomes the running copy (prints "server", or "client" and exits 1 when another one holds
//       the lock), then prints "message:<text>" for each message until it is killed
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/shell/SingleInstancePeer.h"

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s send|hold <user folder> [message [timeout ms]]\n", argv[0]);
        return 64;
    }
    QCoreApplication app(argc, argv);
    SingleInstancePeer peer(QStringLiteral("VantorTunepostUI"), {QString::fromUtf8(argv[2])});
    if (std::strcmp(argv[1], "send") == 0 && (argc == 4 || argc == 5)) {
        const int timeoutMs = argc == 5 ? std::atoi(argv[4]) : 5000;
        switch (peer.ask(QString::fromUtf8(argv[3]), timeoutMs)) {
            case SingleInstancePeer::Answer::Acknowledged:
                std::printf("sent\n");
                return 0;
            case SingleInstancePeer::Answer::RunningCopy:
                std::printf("server\n");
                return 1;
            case SingleInstancePeer::Answer::NoAnswer:
                std::printf("failed\n");
                return 2;
            case SingleInstancePeer::Answer::Unavailable:
                std::printf("unavailable\n");
                return 3;
        }
        return 4;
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
