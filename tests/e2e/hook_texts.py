"""What the installed check script prints, piece by piece, for the cases
that run it alone or inside a pacman transaction."""

from __future__ import annotations

ASKED = "Möchtest du die Installation abbrechen? (Ja/Nein)\n"
ABORTED = "Installation abgebrochen.\n"
GOES_ON = "WARNUNG: Installation wird fortgesetzt auf eigenes Risiko!\n"


def alert(name: str, status: str, score: int) -> str:
    return ("\n"
            "╔════════════════════════════════════════════════════════════════╗\n"
            "║  🚨 REZEDEVI SECURITY ALERT 🚨                                   ║\n"
            "╚════════════════════════════════════════════════════════════════╝\n"
            "\n"
            f"Paket: {name}\n"
            f"Status: {status}\n"
            f"Score: {score}/100\n"
            "\n"
            "⚠️  DIESES PAKET IST ALS GEFÄHRLICH EINGESTUFT!\n"
            "\n" + ASKED)


def warning(name: str, status: str, score: int) -> str:
    return f"\n⚠️  RezedEVI Warnung für {name}: {status} (Score: {score}/100)\n"


def summary(*recorded: tuple[str, str, int]) -> str:
    return ("\n"
            "╔══════════════════════════════════════════════════════════════╗\n"
            "║  RezedEVI Scan Zusammenfassung                               ║\n"
            "╚══════════════════════════════════════════════════════════════╝\n"
            + "".join(f"{name} ({status} - Score: {score})\n" for name, status, score in recorded)
            + "\n")
