// Persian texts of the download tasks the page names itself, and of a failed task's line.
// Persian takes "one" for 0 and 1.
import type { enTasks } from "./en.tasks";

type Widen<T> = { -readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const faTasks: Widen<typeof enTasks> = {
  tasks: {
    minecraft: "ماینکرفت {{version}}",
    modpack: "مادپک",
    serverProfile: "نمایه‌ی سرور",
    serverContent: "محتوای سرور",
    content: "محتوا",
    contentFiles_one: "{{count}} فایل محتوا",
    contentFiles_other: "{{count}} فایل محتوا",
    filesOf_one: "{{count}} فایل از {{subject}}",
    filesOf_other: "{{count}} فایل از {{subject}}",
    notDownloaded: "{{names}} دانلود نشد.",
    notInstalled: "{{subject}} نصب نشد.",
    reasonNetwork: "اتصال اینترنت را بررسی کنید و دوباره تلاش کنید.",
    reasonDamaged: "فایلی آسیب‌دیده رسید؛ دوباره تلاش کنید.",
    reasonUnavailable: "سرور دانلود فایل‌ها را نفرستاد؛ کمی بعد دوباره تلاش کنید.",
    reasonDisk: "کمی از فضای دیسک را آزاد کنید و دوباره تلاش کنید.",
    retry: "تلاش دوباره",
  },
};
