/*
 * Stands in for a downloader's observer in tests: each callback only appends what it receives to a
 * public list or raises a counter, and the test reads those fields afterwards. A login prompt is
 * answered at once with the preset `answer`, after the optional `duringPrompt` hook has run, so a
 * test can act while the downloader waits for credentials.
 */
#pragma once

#include "common/download/downloaderobserverinterface.h"
#include "common/utilities/authentication_helper.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <functional>

// Records everything a downloader reports and answers its login prompts.
class RecordingObserver : public QObject, public download::DownloaderObserverInterface
{
    Q_OBJECT
    Q_INTERFACES(download::DownloaderObserverInterface)

public:
    // Counts as ended after any finish or any error, so a run that reported both is still one
    // ended run.
    bool ended() const { return finished + errors.size() > 0; }
    // Only the first recorded error is reported; -1 means none arrived.
    int errorCode() const { return errors.isEmpty() ? -1 : errors.first().first; }
    QString errorText() const { return errors.isEmpty() ? QString() : errors.first().second; }

    void onFinished() override { ++finished; }
    void onError(int code, const QString& description) override
    {
        errors.append({code, description});
    }
    void onProgress(qint64 bytes) override { progress.append(bytes); }
    void onSpeed(qint64 bytesPerSecond) override { speeds.append(bytesPerSecond); }
    void onFileName(const QString& path) override { fileNames.append(path); }
    void onAuthenticationRequired(utilities::ICredentialsRetriever* retriever) override
    {
        ++prompts;
        // The hook runs before setCredentials, while the retriever is still waiting for an answer.
        if (duringPrompt) {
            duringPrompt();
        }
        retriever->setCredentials(answer);
    }
    void onReserved() override {}
    void onFileToBeReleased(const QString& path) override { released.append(path); }
    bool onFirstBytes(const QByteArray& data) override
    {
        firstBytes.append(data);
        return false;
    }

    int finished = 0;
    QList<QPair<int, QString>> errors;
    QList<qint64> progress;
    QList<qint64> speeds;
    QStringList fileNames;
    QStringList released;
    QList<QByteArray> firstBytes;
    int prompts = 0;
    utilities::Credentials answer;
    std::function<void()> duringPrompt;
};
