#include "db/TFDQuery.h"

#include "core/EscapedUtf8.h"
#include "db/FDErrors.h"
#include "db/ServerWait.h"
#include "db/TFDConnection.h"
#include "db/TFDGUIxWaitCursor.h"

#include <mysql.h>

#include <errmsg.h>

QString TField::name() const
{
    return m_query->m_columns[size_t(m_column)].first;
}

bool TField::IsNull() const
{
    return !m_query->m_row || !m_query->m_row[m_column];
}

namespace {

// Why the text of a whole number, read from a column of the given type, is still no key; null
// when it is one.
const char *keyProblem(int type, std::string_view text, TKey key)
{
    switch (type) {
    case MYSQL_TYPE_BIT:
        // The value's bits as bytes: b'00110111' comes as "7", which is no number it holds.
        return "its BIT column comes as raw bytes, not as a number";
    case MYSQL_TYPE_FLOAT:
        // Up to six digits the text is the exact number (a FLOAT holds every integer below 2^24).
        if (text.size() - (text.front() == '-' ? 1 : 0) > 6)
            return "its FLOAT column holds only to six digits";
        return nullptr;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
        // Numeric columns write each number one way (ZEROFILL and YEAR pad with zeros, but then
        // every value does); a text is a key only when written as its number is.
        if (key.toString().toLatin1() != QByteArrayView(text.data(), qsizetype(text.size())))
            return "is not written as a number is (no leading zero, sign or blank)";
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace

std::string_view TField::text() const
{
    return std::string_view(m_query->m_row[m_column], m_query->m_lengths[m_column]);
}

std::optional<TKey> TField::parseKey(const char **problem) const
{
    *problem = nullptr;
    if (IsNull())
        return TKey();
    // Every value arrives as text, a DOUBLE as "1e19" or "2.5": only a plain integer is a key.
    const std::optional<TKey> key = TKey::parse(text());
    if (key && (*problem = keyProblem(m_query->m_types[size_t(m_column)], text(), *key)))
        return std::nullopt;
    return key;
}

std::optional<TKey> TField::AsKey() const
{
    const char *problem = nullptr;
    return parseKey(&problem);
}

QString TField::KeyProblem() const
{
    const char *problem = nullptr;
    parseKey(&problem);
    return QString::fromLatin1(problem);
}

qint64 TField::AsLargeInt() const
{
    if (const std::optional<TKey> key = AsKey(); key && !key->isUnsigned())
        return key->toSigned();
    throw Exception(QStringLiteral("%1: Field '%2' holds %3, which is not a 64-bit integer")
                        .arg(m_query->objectName(), name(), EscapedUtf8::readable(AsString())));
}

QString TField::AsString() const
{
    if (IsNull())
        return QStringLiteral("");
    return EscapedUtf8::decode(m_query->m_row[m_column], qsizetype(m_query->m_lengths[m_column]));
}

QByteArrayView TField::AsBytes() const
{
    if (IsNull())
        return {};
    return QByteArrayView(m_query->m_row[m_column], qsizetype(m_query->m_lengths[m_column]));
}

void TFDQuery::ResultDeleter::operator()(MYSQL_RES *result) const
{
    mysql_free_result(result);
}

void TFDQuery::StatementDeleter::operator()(MYSQL_STMT *statement) const
{
    mysql_stmt_close(statement);
}

TFDQuery::TFDQuery(const QString &name, QObject *owner) : QObject(owner)
{
    setObjectName(name);
}

TFDQuery::~TFDQuery()
{
    release();
}

void TFDQuery::setSQL(const QString &sql)
{
    release();
    m_sql = sql;
    m_parsed = SqlParams::parse(sql);
    m_text = m_parsed.positionalSql.toUtf8();
    m_params.clear();
    for (const QString &name : std::as_const(m_parsed.names)) {
        if (!findParam(name))
            m_params.push_back({name.toUpper(), QVariant()});
    }
}

void TFDQuery::setConnection(TFDConnection *connection)
{
    if (m_connection == connection)
        return;
    release();
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    m_connection = connection;
    if (m_connection)
        connect(m_connection, &TFDConnection::closing, this, &TFDQuery::release);
}

QStringList TFDQuery::ParamNames() const
{
    QStringList names;
    for (const Param &p : m_params)
        names << p.name;
    return names;
}

TFDQuery::Param *TFDQuery::findParam(const QString &name)
{
    for (Param &p : m_params) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

void TFDQuery::setParamValue(const QString &name, const QVariant &value)
{
    Param *p = findParam(name);
    if (!p)
        throw Exception(QStringLiteral("[FireDAC][Stan][Param]-%1. Parameter [%2] not found")
                            .arg(QString::number(FDErrors::ParamNotFound), name));
    p->value = value;
    // A null text would travel as SQL NULL; an empty text is meant.
    if (value.metaType().id() == QMetaType::QString && value.toString().isNull())
        p->value = QVariant(QStringLiteral(""));
}

TFDConnection &TFDQuery::connection() const
{
    if (!m_connection)
        throw FDErrors::componentError(
            FDErrors::ConnectionNotDefined,
            QStringLiteral("Connection is not defined for [%1]. Possible reason: "
                           "Connection and ConnectionName property values are both empty")
                .arg(objectName()));
    return *m_connection;
}

void TFDQuery::dropResult()
{
    m_row = nullptr;
    m_lengths = nullptr;
    m_columns.clear();
    m_types.clear();
    m_result.reset();
}

void TFDQuery::release()
{
    dropResult();
    m_statement.reset();
}

void TFDQuery::execPrepared()
{
    TFDConnection &conn = connection();
    MYSQL *mysql = conn.handle();
    if (!m_statement) {
        std::unique_ptr<MYSQL_STMT, StatementDeleter> statement(mysql_stmt_init(mysql));
        if (!statement)
            conn.fail(mysql_errno(mysql), mysql_error(mysql));
        if (mysql_stmt_prepare(statement.get(), m_text.constData(), m_text.size()) != 0)
            conn.fail(mysql_stmt_errno(statement.get()), mysql_stmt_error(statement.get()));
        // The library reads one bind for each marker the server counted: a "?" written into the
        // text is a marker we have no parameter for.
        if (const unsigned long markers = mysql_stmt_param_count(statement.get());
            markers != (unsigned long)m_parsed.names.size())
            throw FDErrors::componentError(
                FDErrors::ParamCountMismatch,
                QStringLiteral(
                    "%1: The server counts %2 parameter markers in the statement, but its text names %3: %4")
                    .arg(objectName(), QString::number(markers), QString::number(m_parsed.names.size()),
                         m_sql.trimmed()));
        m_statement = std::move(statement);
    }
    MYSQL_STMT *statement = m_statement.get();

    // Each marker in order; a name used twice is bound twice.
    const size_t count = size_t(m_parsed.names.size());
    std::vector<MYSQL_BIND> binds(count);
    std::vector<long long> integers(count);
    std::vector<QByteArray> texts(count);
    for (size_t i = 0; i < count; ++i) {
        const QVariant &value = findParam(m_parsed.names[qsizetype(i)])->value;
        MYSQL_BIND &bind = binds[i];
        bind = MYSQL_BIND{};
        switch (value.metaType().id()) {
        case QMetaType::UnknownType:
            bind.buffer_type = MYSQL_TYPE_NULL;
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Bool:
            integers[i] = value.toLongLong();
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &integers[i];
            break;
        case QMetaType::UChar:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            // The bits of the unsigned number; the library reads them back as unsigned.
            integers[i] = static_cast<long long>(value.toULongLong());
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &integers[i];
            bind.is_unsigned = true;
            break;
        default:
            if (value.isNull()) {
                bind.buffer_type = MYSQL_TYPE_NULL;
                break;
            }
            texts[i] = EscapedUtf8::encode(value.toString());
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = texts[i].data();
            bind.buffer_length = (unsigned long)texts[i].size();
            break;
        }
    }
    if (count > 0 && mysql_stmt_bind_param(statement, binds.data()))
        conn.fail(mysql_stmt_errno(statement), mysql_stmt_error(statement));
    int error = 0;
    ServerWait::run(
        mysql, [&] { return mysql_stmt_execute_start(&error, statement); },
        [&](int events) { return mysql_stmt_execute_cont(&error, statement, events); });
    if (error != 0)
        conn.failAfterSending(mysql_stmt_errno(statement), mysql_stmt_error(statement));
    m_rowsAffected = qint64(mysql_stmt_affected_rows(statement));
    m_insertId = TKey(quint64(mysql_stmt_insert_id(statement)));
    if (mysql_stmt_field_count(statement) > 0)
        mysql_stmt_free_result(statement);
}

MYSQL *TFDQuery::execText(bool changesData)
{
    TFDConnection &conn = connection();
    MYSQL *mysql = conn.handle();
    if (ServerWait::query(mysql, m_text.constData(), (unsigned long)m_text.size()) != 0) {
        // A read inside a transaction that loses the session loses what the transaction changed.
        if (changesData || conn.InTransaction())
            conn.failAfterSending(mysql_errno(mysql), mysql_error(mysql));
        conn.fail(mysql_errno(mysql), mysql_error(mysql));
    }
    return mysql;
}

void TFDQuery::ExecSQL()
{
    Close();
    TFDGUIxWaitCursor::StartWait();
    if (!m_parsed.names.isEmpty()) {
        execPrepared();
        return;
    }
    MYSQL *mysql = execText(true);
    m_rowsAffected = qint64(mysql_affected_rows(mysql));
    m_insertId = TKey(quint64(mysql_insert_id(mysql)));
    if (mysql_field_count(mysql) > 0) {
        // The rows it returned are read and dropped; a failure there comes after the statement ran.
        const std::unique_ptr<MYSQL_RES, ResultDeleter> rows(mysql_store_result(mysql));
        if (!rows)
            connection().failAfterSending(mysql_errno(mysql), mysql_error(mysql));
    }
}

void TFDQuery::Open()
{
    if (Active())
        return;
    if (!m_parsed.names.isEmpty())
        throw FDErrors::componentError(
            FDErrors::QueryNotOpen,
            QStringLiteral("%1: A statement with parameters cannot be opened").arg(objectName()));
    TFDGUIxWaitCursor::StartWait();
    // Sent as text, so the result is described afresh on every run: a prepared SELECT * would
    // keep the columns of a table altered since.
    MYSQL *mysql = execText(false);
    m_result.reset(mysql_use_result(mysql));
    m_session = mysql;
    if (!m_result) {
        if (mysql_errno(mysql) != 0)
            m_connection->fail(mysql_errno(mysql), mysql_error(mysql));
        throw FDErrors::componentError(
            FDErrors::QueryNotOpen, QStringLiteral("%1: The statement returned no result").arg(objectName()));
    }
    const unsigned int count = mysql_num_fields(m_result.get());
    const MYSQL_FIELD *fields = mysql_fetch_fields(m_result.get());
    m_columns.reserve(count);
    m_types.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        m_columns.emplace_back(QString::fromUtf8(fields[i].name, fields[i].name_length), int(i));
        m_types.push_back(int(fields[i].type));
    }
    fetch();
}

void TFDQuery::Next()
{
    if (!Active() || Eof())
        return;
    TFDGUIxWaitCursor::StartWait();
    fetch();
}

void TFDQuery::fetch()
{
    MYSQL_RES *result = m_result.get();
    m_row = mysql_fetch_row(result);
    if (m_row) {
        m_lengths = mysql_fetch_lengths(result);
        return;
    }
    // The session's error, read before anything can close it.
    const unsigned int code = mysql_errno(m_session);
    if (code == 0)
        return; // past the last row; the result stays open until Close
    const QByteArray text = mysql_error(m_session);
    dropResult();
    // The library has no words of its own for a row it cannot read, and the rest of the result
    // cannot be told from what follows it: the session is out of step.
    if (code == CR_UNKNOWN_ERROR || code == CR_MALFORMED_PACKET)
        m_connection->failOutOfStep(QStringLiteral("The server sent a row that does not match the columns of its result"));
    m_connection->fail(code, text.constData());
}

void TFDQuery::Close()
{
    if (!Active())
        return;
    TFDGUIxWaitCursor::StartWait();
    dropResult();
}

TField TFDQuery::FieldByName(const QString &name) const
{
    if (!Active())
        throw FDErrors::componentError(
            FDErrors::QueryNotOpen,
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(objectName()));
    for (const auto &[field, column] : m_columns) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return TField(*this, column);
    }
    throw Exception(QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
}
