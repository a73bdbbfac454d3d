/** The page's own copy of the launcher version (the back end answers the same from app_version). */
export const APP_VERSION = "0.4.18";
