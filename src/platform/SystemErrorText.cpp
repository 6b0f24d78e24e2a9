#include "platform/SystemErrorText.h"

#include <cerrno>

QString SystemErrorText(int errnum)
{
    switch (errnum) {
    case ENOSPC:
        return QStringLiteral("Nema dovoljno prostora na disku.");
    case EDQUOT:
        return QStringLiteral("Nema dovoljno prostora na disku (popunjen je prostor dodeljen korisniku).");
    case EACCES:
    case EPERM:
        return QStringLiteral("Nemate dozvolu za upis na tom mestu.");
    case EROFS:
        return QStringLiteral("Disk je dostupan samo za čitanje.");
    case ENAMETOOLONG:
        return QStringLiteral("Ime datoteke je predugačko.");
    case ENOENT:
        return QStringLiteral("Direktorijum ne postoji.");
    case ENOTDIR:
        return QStringLiteral("Deo putanje nije direktorijum.");
    case EISDIR:
        return QStringLiteral("Pod tim imenom već postoji direktorijum.");
    case EIO:
        return QStringLiteral("Greška uređaja pri radu sa diskom; proverite disk ili USB memoriju.");
    case EFBIG:
        return QStringLiteral("Datoteka je prevelika za taj disk.");
    case ELOOP:
        return QStringLiteral("Putanja vodi kroz previše simboličkih veza.");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Program ima previše otvorenih datoteka.");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("Datoteka je zauzeta.");
    case ENOMEM:
        return QStringLiteral("Nema dovoljno memorije.");
    case ENOLCK:
        return QStringLiteral("Disk ne podržava zaključavanje datoteka.");
    default:
        return QStringLiteral("Neočekivana sistemska greška (broj %1).").arg(errnum);
    }
}
