#pragma once

#include <QByteArray>
#include <QString>

namespace vesper {

/// Whether `signatureBase64` is a valid Ed25519 detached signature (libsodium)
/// of the file at `path` by the holder of `publicKey` (32 bytes). False for a
/// malformed key or signature or an unreadable file.
bool verifyReleaseSignature(const QString &path, const QString &signatureBase64,
                            const QByteArray &publicKey);

/// A public key given as base64 text (32 bytes once decoded); empty when the
/// text is empty or malformed.
QByteArray decodeReleasePublicKey(const QString &base64);

} // namespace vesper
