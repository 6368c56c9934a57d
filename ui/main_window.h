#pragma once
// Form1, the tool's one window: all 121 controls of the catalogue, the serial connection,
// the state of both chips and the handlers of every control event.

#include "port_access/port_operations.h"
#include "serial/rscom.h"
#include "serial/serial_connection.h"
#include "ui/control_catalogue.h"
#include "ui/control_look.h"
#include "ui/port_panels.h"

#include <QWidget>

#include <array>
#include <map>
#include <string>
#include <string_view>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollBar;

namespace portwerk {

// The window's height with its title bar and borders, as the system sizes a window: on Windows
// its window rectangle, of which Qt's frame leaves out the resize borders (and under wine
// everything below the title bar).
int OuterHeight(const QWidget &window);

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the controls and runs the start-up (Form_Load) before the window is shown.
    explicit MainWindow(RSCOM &serial, const ControlLook &look = ControlLook::Standard(),
                        QWidget *parent = nullptr);

    // The control of that catalogue name; nullptr when there is none.
    QWidget *Control(std::string_view name) const;

    const SerialConnection &Connection() const { return connection_; }
    const PortState &Ports() const { return ports_; }
    const BitWeights &Weights(ChipIndex chip, PortGroup group) const {
        return bitWeights_[PanelSlot(chip, group)];
    }

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildControls(const ControlLook &look);
    void SetTabOrder();
    void WireHandlers();

    // Window events.
    void Form_Load();
    void Form_Unload(bool &cancel);
    void Option1_Click();
    void Option2_Click();
    // Serial connection.
    void HScroll1_Change();
    void Text1_Change();
    void Command10_Click();
    void Command11_Click();
    // Port group panels, one operation for each family of the panel table.
    void DirectionOption_Click(const PortPanel &panel, Direction direction);
    void Check_Click(const PortPanel &panel, int toggleIndex);
    void ValueField_Change(const PortPanel &panel);
    void Text4_Change();
    // The shared body of Text1_Change and Text4_Change.
    void NormaliseCapped(QLineEdit *field);
    // The eighteen chip panel buttons.
    void PanelButton_Click(const PanelButton &button);

    void SetOuterHeight(int twips);
    void HoldOuterHeight();
    void ReportOpenFailure() const;
    void ShowNotAvailable(const QString &message);

    QLineEdit *Field(std::string_view name) const;
    QAbstractButton *Button(std::string_view name) const;
    QLabel *Caption(std::string_view name) const;
    QScrollBar *ScrollBar(std::string_view name) const;

    RSCOM &serial_;
    SerialConnection connection_;
    PortState ports_;
    std::array<BitWeights, kPanelCount> bitWeights_{};

    std::map<std::string, QWidget *, std::less<>> controls_;

    // The outer height asked for and the frame height that was assumed when the client
    // height was set; a window manager reports its frame only after the window is shown.
    int wantedOuterHeight_ = 0;
    int assumedFrameHeight_ = 0;
};

} // namespace portwerk
