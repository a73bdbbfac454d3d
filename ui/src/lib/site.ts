// Addresses the page needs from the build settings (app/build-settings.json).
declare const __TOLVA_ACCOUNT_SITE__: string | undefined;
declare const __TOLVA_MINECRAFT_SERVICES__: string | undefined;

/** The maker's account site. */
export const ACCOUNT_SITE = typeof __TOLVA_ACCOUNT_SITE__ === "string" ? __TOLVA_ACCOUNT_SITE__ : "";

/** The Minecraft services API, the `server` of every Microsoft account. */
export const MINECRAFT_SERVICES = typeof __TOLVA_MINECRAFT_SERVICES__ === "string" ? __TOLVA_MINECRAFT_SERVICES__ : "https://api.minecraftservices.com";

/** The host of an address ("account.tolva.app"), or the text itself when it does not parse. */
export function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}
