#pragma once
// Measure › Ring out microphones…: the ring-out assistant over the sound
// card (or, in tests, a simulated loop) with the linked box. The run is one
// undo step and the box's state is journaled before it starts; Stop, Escape
// and closing stop it at once, the mic volume left at the last stable level.

#include "measure/Audio.h"
#include "measure/RingOut.h"

#include <QDialog>
#include <QElapsedTimer>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace ktv {

class HistoryControl;
class TFormPEQA;

class RingOutDialog : public QDialog {
    Q_OBJECT
public:
    // `refresh` shows the image in the window's controls (the mic volume).
    RingOutDialog(QWidget* parent, HistoryControl& history, TFormPEQA* editor, std::function<void()> refresh);
    ~RingOutDialog() override;

    void Start();
    void Stop();
    bool Running() const { return run_ != nullptr; }
    const measure::RingOutReport& LastReport() const { return report_; }

protected:
    void reject() override; // Escape
    void closeEvent(QCloseEvent* event) override;

private:
    class Box;
    void Tick();
    void Finish();
    QString ReportText(const measure::RingOut& run) const;

    HistoryControl& history_;
    TFormPEQA* editor_;
    std::function<void()> refresh_;
    std::unique_ptr<Box> box_;
    std::unique_ptr<measure::AudioDevice> audio_;
    std::unique_ptr<measure::RingOut> run_;
    measure::RingOutReport report_;
    std::mutex lock_;
    std::vector<float> pending_, take_;

    QComboBox *in_, *out_;
    QDoubleSpinBox *noise_, *target_;
    QSpinBox *limit_, *margin_;
    std::array<QCheckBox*, 7> bands_{};
    QCheckBox* fbx_;
    QPushButton *start_, *stop_;
    QLabel* status_;
    QPlainTextEdit* report_text_;
    QTimer* timer_;
    QElapsedTimer heard_; // since the input last delivered sound
    bool deaf_ = false;
};

} // namespace ktv
