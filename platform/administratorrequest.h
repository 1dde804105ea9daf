#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the installer and the administrator helper agree on.
namespace AdministratorHelperProtocol {
// The first line the helper writes, before it looks at the request. Without it, an exit
// status is pkexec's own (126: prompt dismissed, 127: not authorised), not the helper's.
inline constexpr char startedLine[] = "install-corvane administrator helper started\n";
// The root-only folder beside the destination that the helper copies the new bundle into
// before it is swapped into place.
inline constexpr char stagingName[] = ".Corvane-installing.app";
} // namespace AdministratorHelperProtocol

// What the installer asks the administrator helper to do: put the Corvane bundle of a signed
// release image at a destination. The helper takes this and nothing else (never script
// text), and checks the image, its signature and its bundle again itself.
struct AdministratorRequest {
    QString image;       // the downloaded disk image, as the user's side left it
    qint64 length = 0;   // the size the feed announces for it
    QString signature;   // the feed's base64 Ed25519 signature of the whole image
    QString identifier;  // the bundle identifier the bundle must carry
    QString version;     // the build the bundle must be
    QString destination; // absolute path of the bundle to put in place
    bool replacing = false; // a copy stands at the destination and is swapped out

    friend bool operator==(const AdministratorRequest &, const AdministratorRequest &) = default;
};

// The helper's command line, after its own name:
//   --image IMAGE --length N --signature BASE64 --identifier ID --version V
//   --destination PATH (--replace | --install)
QStringList requestArguments(const AdministratorRequest &request);

// The request in `arguments` (exactly the shape above, in that order), or nothing, with what
// is wrong in `problem`. Besides the shape it refuses: a relative or unclean path, a length
// that is not a positive decimal number, a signature that is not 64 bytes of base64, control
// characters anywhere, and a destination whose name is not a bundle name.
std::optional<AdministratorRequest> parseAdministratorRequest(const QStringList &arguments, QString *problem = nullptr);
