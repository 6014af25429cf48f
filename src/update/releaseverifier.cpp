#include "update/releaseverifier.h"

#include <QFile>

#include <sodium.h>

namespace vesper {

namespace {

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

QByteArray decodeReleasePublicKey(const QString &base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_PUBLICKEYBYTES)
        return {};
    return decoded.decoded;
}

bool verifyReleaseSignature(const QString &path, const QString &signatureBase64,
                            const QByteArray &publicKey)
{
    if (!sodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    const auto signature = QByteArray::fromBase64Encoding(signatureBase64.trimmed().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != crypto_sign_BYTES)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Ed25519 hashes the whole message: map the file rather than copy it.
    const qint64 size = file.size();
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    QByteArray copy;
    if (size > 0 && !data) {
        copy = file.readAll();
        if (copy.size() != size)
            return false;
        data = reinterpret_cast<const uchar *>(copy.constData());
    }
    static const uchar empty = 0;
    const int result =
        crypto_sign_verify_detached(reinterpret_cast<const uchar *>(signature.decoded.constData()),
                                    data ? data : &empty, static_cast<unsigned long long>(size),
                                    reinterpret_cast<const uchar *>(publicKey.constData()));
    return result == 0;
}

} // namespace vesper
