#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace vesper {

/// Whether the bytes received so far (`closed`: the peer has hung up) make a
/// whole answer: the answer, or nothing to keep reading.
using AnswerComplete = std::function<std::optional<QByteArray>(const QByteArray &, bool closed)>;

/// Sends `request` over the local socket at `path` and reads until
/// `complete` has an answer, the peer hangs up or `timeout` passes. `done`
/// gets the answer (nothing on failure or time-out) once, from the event
/// loop, unless `owner` is destroyed first.
void askLocalSocket(QObject *owner, const QString &path, const QByteArray &request,
                    AnswerComplete complete, std::chrono::milliseconds timeout,
                    std::function<void(std::optional<QByteArray>)> done);

} // namespace vesper
