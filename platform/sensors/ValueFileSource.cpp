#include "platform/sensors/ValueFileSource.h"

namespace sensors {

ValueFileSource::ValueFileSource(std::shared_ptr<HeldFolder> folder, QByteArray name, double scale)
    : folder_(std::move(folder)), name_(std::move(name)), scale_(scale)
{
}

Reading ValueFileSource::read(const ReadPass& /*pass*/)
{
    return readNumber(*folder_, name_, scale_);
}

Reading ValueFileSource::readNumber(HeldFolder& folder, const QByteArray& name, double scale)
{
    char buffer[ValueFileBound];
    const ssize_t got = folder.read(name.constData(), buffer, sizeof buffer);
    auto path = [&] { return QString::fromLocal8Bit(folder.path() + '/' + name); };
    if (got < 0)
        return Reading::unreadable(QStringLiteral("%1 cannot be read").arg(path()));
    const std::string_view content(buffer, std::size_t(got));
    const auto number = numberIn(content);
    if (!number)
        return Reading::unreadable(QStringLiteral("%1 holds %2, which is no number").arg(path(), shown(content)));
    return Reading::of(*number * scale);
}

std::shared_ptr<HeldFolder> HeldFolders::folder(const QByteArray& path)
{
    std::shared_ptr<HeldFolder>& held = folders_[path];
    if (!held)
        held = std::make_shared<HeldFolder>(path);
    return held;
}

std::shared_ptr<ValueFileSource> HeldFolders::valueFile(const QString& path, double scale)
{
    const QByteArray local = path.toLocal8Bit();
    const qsizetype slash = local.lastIndexOf('/');
    return std::make_shared<ValueFileSource>(folder(slash > 0 ? local.left(slash) : QByteArray("/")),
                                             local.mid(slash + 1), scale);
}

void HeldFolders::forgetAll()
{
    for (auto& [path, folder] : folders_)
        folder->forget();
}

}
