#include "db/TFDQuery.h"

#include "db/FDErrors.h"
#include "db/TFDConnection.h"
#include "db/TFDGUIxWaitCursor.h"

#include <QSqlError>
#include <QSqlRecord>

TFDQuery::TFDQuery(const QString &name, QObject *owner) : QObject(owner)
{
    setObjectName(name);
}

TFDQuery::~TFDQuery() = default;

void TFDQuery::setSQL(const QString &sql)
{
    Close();
    m_sql = sql;
    m_parsed = SqlParams::parse(sql);
    m_query.reset();
    m_params.clear();
    for (const QString &name : std::as_const(m_parsed.names)) {
        if (!findParam(name))
            m_params.push_back({name.toUpper(), QVariant()});
    }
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
                            .arg(FDErrors::ParamNotFound)
                            .arg(name));
    p->value = value;
    // A null text would travel as SQL NULL; an empty text is meant.
    if (value.metaType().id() == QMetaType::QString && value.toString().isNull())
        p->value = QVariant(QStringLiteral(""));
}

QSqlQuery &TFDQuery::statement()
{
    if (!m_connection)
        throw FDErrors::componentError(
            FDErrors::ConnectionNotDefined,
            QStringLiteral("Connection is not defined for [%1]. Possible reason: "
                           "Connection and ConnectionName property values are both empty")
                .arg(objectName()));
    QSqlDatabase &db = m_connection->database();
    if (!m_query || m_preparedFor != m_connection->Generation()) {
        m_query.emplace(db);
        m_query->setForwardOnly(true);
        m_preparedFor = m_connection->Generation();
        if (!m_parsed.names.isEmpty() && !m_query->prepare(m_parsed.positionalSql)) {
            const QSqlError error = m_query->lastError();
            m_query.reset();
            fail(error);
        }
    }
    return *m_query;
}

void TFDQuery::fail(const QSqlError &error)
{
    if (m_connection)
        m_connection->noteFailure(error);
    throw FDErrors::mysqlError(error);
}

void TFDQuery::run()
{
    TFDGUIxWaitCursor::StartWait();
    QSqlQuery &query = statement();
    bool ok;
    // Without parameters the statement goes as plain text, so the result is described afresh
    // on every run: a prepared SELECT * would keep the columns of a table altered since.
    if (m_parsed.names.isEmpty()) {
        ok = query.exec(m_parsed.positionalSql);
    } else {
        for (qsizetype i = 0; i < m_parsed.names.size(); ++i)
            query.bindValue(int(i), findParam(m_parsed.names[i])->value);
        ok = query.exec();
    }
    if (!ok)
        fail(query.lastError());
}

void TFDQuery::ExecSQL()
{
    Close();
    run();
    m_query->finish();
}

void TFDQuery::Open()
{
    if (m_active)
        return;
    run();
    m_active = true;
    m_columns.clear();
    const QSqlRecord record = m_query->record();
    for (int i = 0; i < record.count(); ++i)
        m_columns.emplace_back(record.fieldName(i), i);
    m_eof = !m_query->next();
    if (m_eof && m_query->lastError().isValid())
        fail(m_query->lastError());
}

void TFDQuery::Next()
{
    if (!m_active || m_eof)
        return;
    TFDGUIxWaitCursor::StartWait();
    m_eof = !m_query->next();
    if (m_eof && m_query->lastError().isValid())
        fail(m_query->lastError());
}

void TFDQuery::Close()
{
    if (!m_active)
        return;
    TFDGUIxWaitCursor::StartWait();
    m_active = false;
    m_eof = true;
    m_columns.clear();
    if (m_query)
        m_query->finish();
}

TField TFDQuery::FieldByName(const QString &name) const
{
    if (!m_active)
        throw FDErrors::componentError(
            FDErrors::QueryNotOpen,
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(objectName()));
    for (const auto &[field, column] : m_columns) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return TField(*m_query, column);
    }
    throw Exception(QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
}
