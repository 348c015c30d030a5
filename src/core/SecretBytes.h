#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>
#include <utility>

// Bytes of a secret (the password, or a step worked out from it), overwritten before their
// memory goes back to the heap, so that they do not linger where a later read of freed memory,
// a core file or swap would find them. Not copyable: every copy would be one more to wipe.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArrayView bytes) : m_bytes(bytes.toByteArray()) {}
    // Takes the array over, to be wiped with the rest: pass a temporary nobody else holds.
    explicit SecretBytes(QByteArray &&bytes) : m_bytes(std::move(bytes)) {}
    explicit SecretBytes(qsizetype size) : m_bytes(size, '\0') {}
    ~SecretBytes() { wipe(); }
    SecretBytes(SecretBytes &&other) noexcept : m_bytes(std::exchange(other.m_bytes, {})) {}
    SecretBytes &operator=(SecretBytes &&other) noexcept
    {
        if (this != &other) {
            wipe();
            m_bytes = std::exchange(other.m_bytes, {});
        }
        return *this;
    }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    bool isEmpty() const { return m_bytes.isEmpty(); }
    qsizetype size() const { return m_bytes.size(); }
    const char *constData() const { return m_bytes.constData(); }
    char *data() { return m_bytes.data(); }
    char &operator[](qsizetype i) { return m_bytes[i]; }
    char operator[](qsizetype i) const { return m_bytes[i]; }
    // For an interface that takes a QByteArray: a view of the same memory, no copy to wipe.
    QByteArrayView view() const { return m_bytes; }

    // These bytes followed by more, as a secret of its own.
    SecretBytes followedBy(QByteArrayView more) const
    {
        SecretBytes joined(size() + more.size());
        std::memcpy(joined.data(), constData(), size_t(size()));
        std::memcpy(joined.data() + size(), more.data(), size_t(more.size()));
        return joined;
    }

private:
    void wipe()
    {
        if (!m_bytes.isEmpty())
            explicit_bzero(m_bytes.data(), size_t(m_bytes.size()));
    }

    QByteArray m_bytes;
};
