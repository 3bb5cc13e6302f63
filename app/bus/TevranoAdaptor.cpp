/*
 * Turns D-Bus property reads and method calls into calls on the BusService. Property readers ask
 * the service directly, while the methods wrap their work in a lambda for answerCall(), so that
 * the caller is checked first and a refusal becomes the call's error.
 */
#include "app/bus/TevranoAdaptor.h"

#include "app/bus/BusNames.h"
#include "app/bus/BusService.h"

TevranoAdaptor::TevranoAdaptor(BusService& service) : QDBusAbstractAdaptor(&service), service_(service)
{
}

QString TevranoAdaptor::portState() const
{
    return service_.portState();
}

QString TevranoAdaptor::portDevice() const
{
    return service_.portDevice();
}

QString TevranoAdaptor::portText() const
{
    return service_.portText();
}

bool TevranoAdaptor::scriptRunning() const
{
    return service_.scriptRunning();
}

int TevranoAdaptor::scriptLine() const
{
    return service_.scriptLine();
}

QString TevranoAdaptor::lastError() const
{
    return service_.lastError();
}

void TevranoAdaptor::SetValue(const QString& name, const QString& text)
{
    service_.answerCall([&] { return service_.setValue(name, text, std::nullopt); });
}

// The seconds are passed as a present value, so 0 reaches the service as 0 and not as SetValue's
// missing lifetime. A qint64 holds the whole range of uint.
void TevranoAdaptor::SetValueFor(const QString& name, const QString& text, uint seconds)
{
    service_.answerCall([&] { return service_.setValue(name, text, qint64(seconds)); });
}

void TevranoAdaptor::ClearValue(const QString& name)
{
    service_.answerCall([&] { return service_.clearValue(name); });
}

void TevranoAdaptor::ReleasePort(uint seconds)
{
    service_.answerCall([&] { return service_.releasePort(seconds); });
}

void TevranoAdaptor::TakePort()
{
    service_.answerCall([&] { return service_.takePort(); });
}

void TevranoAdaptor::SendLine(const QString& text)
{
    service_.answerCall([&] { return service_.sendLine(text); });
}
