#pragma once

#include "downloads/copyableqobject.h"
#include "downloads/downloadtype.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One download, a plain link or a torrent. It is both a property object, so the XML object
// format stores it generically (only the Q_PROPERTYs are stored, in declaration order), and a
// value type that the engines hand to the model by value.
class ItemDC : public CopyableQObject
{
    Q_OBJECT
    Q_PROPERTY(ItemDC::eSTATUSDC status READ status WRITE setStoredStatus)
    Q_PROPERTY(qint64 sizeCurrDownl READ sizeCurrDownl WRITE setSizeCurrDownl)
    Q_PROPERTY(qint64 size READ size WRITE setSize)
    Q_PROPERTY(QString initialURL READ initialURL WRITE setInitialURL)
    Q_PROPERTY(QString actualURL READ actualURL WRITE setActualURL)
    Q_PROPERTY(QString source READ source WRITE setSource)
    Q_PROPERTY(QString downloadedFileName READ downloadedFileName WRITE setDownloadedFileName)
    Q_PROPERTY(QString torrentSavePath READ torrentSavePath WRITE setTorrentSavePath)
    Q_PROPERTY(QString errorDescription READ errorDescription WRITE setErrorDescription)
    Q_PROPERTY(DownloadType::Type downloadType READ downloadType WRITE setDownloadType)
    Q_PROPERTY(int fruitlessAttempts READ fruitlessAttempts WRITE setFruitlessAttempts)

public:
    // A fixed underlying type: a stored list may hold any number here.
    enum eSTATUSDC : int
    {
        eQUEUED = 0,
        eDOWNLOADING = 1,
        eCONNECTING = 2,
        eFINISHED = 3,
        ePAUSED = 4,
        eERROR = 5,
        eSTARTING = 6,
        eSEEDING = 7,
        eSTALLED = 8,
        eUNKNOWN = 9,
    };
    Q_ENUM(eSTATUSDC)

    ItemDC() = default;
    ItemDC(const ItemDC& other);
    ItemDC& operator=(const ItemDC& other);
    ~ItemDC() override = default;

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }

    eSTATUSDC status() const { return static_cast<eSTATUSDC>(m_status); }
    // Stamps statusTime with the current UTC time, then stores the status.
    void setStatus(int status);
    // The property's writer, used when a stored list is read back: a download that was running
    // comes back queued. statusTime is left alone.
    void setStoredStatus(int status);
    // The UTC time of the last setStatus; null until then.
    QDateTime statusTime() const { return m_statusTime; }

    bool isFinalState() const;

    float downloadSpeed() const { return m_downloadSpeed; }
    void setDownloadSpeed(float speed) { m_downloadSpeed = speed; }
    float uploadSpeed() const { return m_uploadSpeed; }
    void setUploadSpeed(float speed) { m_uploadSpeed = speed; }
    int waitingTime() const { return m_waitingTime; }
    void setWaitingTime(int seconds) { m_waitingTime = seconds; }
    int errorCode() const { return m_errorCode; }
    void setErrorCode(int code) { m_errorCode = code; }

    qint64 sizeCurrDownl() const { return m_sizeCurrDownl; }
    void setSizeCurrDownl(qint64 size) { m_sizeCurrDownl = size; }
    qint64 size() const { return m_size; }
    void setSize(qint64 size) { m_size = size; }
    QString initialURL() const { return m_initialURL; }
    void setInitialURL(const QString& url) { m_initialURL = url; }
    QString actualURL() const { return m_actualURL; }
    void setActualURL(const QString& url) { m_actualURL = url; }
    QString source() const { return m_source; }
    void setSource(const QString& source) { m_source = source; }
    QString downloadedFileName() const { return m_downloadedFileName; }
    void setDownloadedFileName(const QString& name) { m_downloadedFileName = name; }
    QString torrentSavePath() const { return m_torrentSavePath; }
    void setTorrentSavePath(const QString& path) { m_torrentSavePath = path; }
    QString errorDescription() const { return m_errorDescription; }
    void setErrorDescription(const QString& text) { m_errorDescription = text; }
    DownloadType::Type downloadType() const
    {
        return static_cast<DownloadType::Type>(m_downloadType);
    }
    void setDownloadType(int type) { m_downloadType = type; }
    // Answers in a row that brought a plain download nothing new (a busy server, a connection
    // closed at the same byte): across its attempts and restarts, until the user starts it again.
    // At three it is not retried any more.
    int fruitlessAttempts() const { return m_fruitlessAttempts; }
    void setFruitlessAttempts(int count) { m_fruitlessAttempts = count; }

private:
    int m_id = -1;
    int m_status = eQUEUED;
    float m_downloadSpeed = 0;
    float m_uploadSpeed = 0;
    int m_waitingTime = 0;
    int m_errorCode = 0;
    QDateTime m_statusTime;
    qint64 m_sizeCurrDownl = 0;
    qint64 m_size = 0;
    QString m_initialURL;
    QString m_actualURL;
    QString m_source;
    QString m_downloadedFileName;
    QString m_torrentSavePath;
    QString m_errorDescription;
    int m_downloadType = DownloadType::Unknown;
    int m_fruitlessAttempts = 0;
};

Q_DECLARE_METATYPE(ItemDC)

// Registers "ItemDC" and "DownloadType::Type" for queued connections; call before connecting
// signals that carry them. Idempotent.
void registerItemMetaTypes();
