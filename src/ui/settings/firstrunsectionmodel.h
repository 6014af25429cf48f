#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesper {

class AppState;
class AppStateMachine;

/// The "Premiers pas" card at the top of the settings window on a first
/// start: how to dictate in this session (the application sets the words,
/// from the hotkey back end at work), the model in use (the model card's
/// rows), on a machine without a GPU the fast engine, and "Tester": one
/// dictation from the microphone, ended by "Stop", whose words the card
/// shows. Dismissed, it does not come back (setting `firstRunDismissed`).
class FirstRunSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(QString hotkeyGuide READ hotkeyGuide NOTIFY hotkeyGuideChanged)
    /// Whether whisper runs on the processor (no GPU it can use).
    Q_PROPERTY(bool cpuOnly READ cpuOnly CONSTANT)
    /// The catalogue's model that transcribes fastest without a GPU.
    Q_PROPERTY(QString fastModelId READ fastModelId CONSTANT)
    Q_PROPERTY(QString fastModelName READ fastModelName CONSTANT)
    /// Whether a dictation started by "Tester" runs.
    Q_PROPERTY(bool testing READ testing NOTIFY testChanged)
    /// What the test saw: listening, the words heard, or what went wrong.
    Q_PROPERTY(QString testResult READ testResult NOTIFY testChanged)

public:
    FirstRunSectionModel(AppStateMachine &stateMachine, bool cpuOnly, QObject *parent = nullptr);

    bool shown() const;
    QString hotkeyGuide() const { return m_hotkeyGuide; }
    void setHotkeyGuide(const QString &guide);
    bool cpuOnly() const { return m_cpuOnly; }
    static QString fastModelId();
    static QString fastModelName();
    bool testing() const { return m_testing; }
    QString testResult() const { return m_testResult; }

    /// Hides the card for good.
    Q_INVOKABLE void dismiss();
    /// Starts a dictation when none runs; "Stop" ends it and its words come.
    Q_INVOKABLE void testOrStop();

Q_SIGNALS:
    void shownChanged();
    void hotkeyGuideChanged();
    void testChanged();

private:
    void follow(const AppState &state);

    QPointer<AppStateMachine> m_stateMachine;
    bool m_cpuOnly;
    QString m_hotkeyGuide;
    bool m_testing = false;
    QString m_testResult;
};

} // namespace vesper
