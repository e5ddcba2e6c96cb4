/*
 * Implements the item's member-wise copy, the two status setters, the final-state test and the
 * meta-type registration for queued signals.
 */
#include "downloads/itemdc.h"

// The base is default-constructed rather than copied; every field is then taken over by operator=.
ItemDC::ItemDC(const ItemDC& other) : CopyableQObject()
{
    *this = other;
}

ItemDC& ItemDC::operator=(const ItemDC& other)
{
    if (this == &other) {
        return *this;
    }
    // Each member is listed by hand; a field added to the class but not here would be lost in
    // every copy handed to the model.
    m_id = other.m_id;
    m_status = other.m_status;
    m_downloadSpeed = other.m_downloadSpeed;
    m_uploadSpeed = other.m_uploadSpeed;
    m_waitingTime = other.m_waitingTime;
    m_errorCode = other.m_errorCode;
    m_statusTime = other.m_statusTime;
    m_sizeCurrDownl = other.m_sizeCurrDownl;
    m_size = other.m_size;
    m_initialURL = other.m_initialURL;
    m_actualURL = other.m_actualURL;
    m_source = other.m_source;
    m_downloadedFileName = other.m_downloadedFileName;
    m_torrentSavePath = other.m_torrentSavePath;
    m_errorDescription = other.m_errorDescription;
    m_downloadType = other.m_downloadType;
    m_fruitlessAttempts = other.m_fruitlessAttempts;
    return *this;
}

void ItemDC::setStatus(int status)
{
    m_statusTime = QDateTime::currentDateTimeUtc();
    m_status = status;
}

void ItemDC::setStoredStatus(int status)
{
    switch (status) {
    case eDOWNLOADING:
    case eCONNECTING:
    case eSTALLED:
        // A stored 1, 2 or 8 reads back as 0; any other number, including one outside the enum, is
        // kept as it is.
        m_status = eQUEUED;
        break;
    default:
        m_status = status;
        break;
    }
}

bool ItemDC::isFinalState() const
{
    return m_status == eFINISHED || m_status == eERROR || m_status == eSEEDING;
}

void registerItemMetaTypes()
{
    qRegisterMetaType<ItemDC>("ItemDC");
    qRegisterMetaType<DownloadType::Type>("DownloadType::Type");
}
