#pragma once

#include "link/LineAssembler.h"
#include "platform/serial/ComPortN.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class ComSettingsPage;
class TLedCheck;
class TPrecTimer;

// The link to the microcontroller: opening and closing the port, sending lines
// ended by a carriage return, assembling received lines and handing each to the
// request handler, the activity lamp and the traffic log.
//
// LED_Comport lit means the port counts as open; LED_Comport2 mirrors it.
class SerialLink : public QObject {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(const QByteArray& line)>;

    SerialLink(ComSettingsPage& page, TLedCheck& comport2, TPrecTimer& txTimer, QByteArray& rxLine,
               QObject* parent = nullptr);

    // Sends the text and a carriage return while LED_Comport is lit; nothing for
    // an empty text. A write error goes to the caller.
    void SendLine(const QByteArray& text);

    void BtnComOpenClick();
    void BtnComCloseClick();
    void BtnSendClick();
    void BtnClearClick();
    void ComPortRxChar(int count);
    void Timer_TxTimer();

    // Every complete received line goes here.
    void setRequestHandler(RequestHandler handler) { requestHandler_ = std::move(handler); }

    bool portCountsOpen() const;
    TComPortN& ComPort() { return port_; }

    // The reason shown with "Error : cant open comport", with the hint a user needs.
    static QString openFailureDetail(const ComPortError& error);

private:
    void setComportLamps(bool lit);
    void signalActivity();
    void log(const char* prefix, const QByteArray& text);
    void showMappedDevice();
    void onConnectionLost(const QString& reason);

    ComSettingsPage& page_;
    TLedCheck& comport2_;
    TPrecTimer& txTimer_;
    TComPortN port_;
    LineAssembler assembler_;
    RequestHandler requestHandler_;
};
