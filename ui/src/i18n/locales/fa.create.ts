// Persian texts of the create dialog when a list it offers versions from could not be loaded.
import type { enCreateLists } from "./en.create";

export const faCreateLists: { [K in keyof typeof enCreateLists]: string } = {
  versionsFailed: "فهرست نسخه‌های بازی بارگیری نشد.",
  retryList: "تلاش دوباره",
};
