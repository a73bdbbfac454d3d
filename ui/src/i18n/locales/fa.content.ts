// Persian texts of the instance page's content and worlds tabs.
import type { TextTable } from "./en";

export const faContentTab: Omit<TextTable["content"], "mods" | "resourcePacks" | "shaders" | "datapacks" | "modpacks" | "installingFor" | "refresh"> = {
  searchProjects_one: "جستجو در {{count}} پروژه",
  searchProjects_other: "جستجو در {{count}} پروژه",
  openFolder: "باز کردن پوشه",
  browse: "مرور محتوا",
  all: "همه",
  sortBy: "مرتب‌سازی",
  sortAz: "نام (الف تا ی)",
  sortZa: "نام (ی تا الف)",
  sortSize: "حجم",
  reading: "در حال خواندن نمونه…",
  noShaderLoader: "هیچ چیزی در این نمونه نمی‌تواند شیدرپک را بارگذاری کند. <b>Iris</b> را نصب کنید (Fabric یا Quilt)، وگرنه این فایل‌ها کاری نمی‌کنند.",
  nothingInstalled: "هنوز چیزی نصب نشده",
  vanillaOnlyPacks: "بازی ونیلا ریسورس‌پک و دیتاپک می‌پذیرد.",
  addFor: "ماد و پک‌های ساخته‌شده برای {{loader}} {{game}} اضافه کنید.",
  project: "پروژه",
  version: "نسخه",
  actions: "کارها",
  addedByHand: "دستی اضافه شده",
  remove: "حذف",
  cantDisable: "غیرفعال کردن {{file}} ممکن نشد.",
  cantEnable: "فعال کردن {{file}} ممکن نشد.",
  cantRemove: "حذف {{file}} ممکن نشد.",
};

export const faWorldsTab: Omit<TextTable["worlds"], "installingInto"> = {
  loading: "در حال خواندن دنیاها…",
  choose: "یک دنیا را برای مدیریت دیتاپک‌هایش انتخاب کنید.",
  packCount_one: "{{count}} دیتاپک",
  packCount_other: "{{count}} دیتاپک",
  unsupported: "دیتاپک به ماینکرفت ۱.۱۳ یا جدیدتر نیاز دارد",
  import: "وارد کردن ZIP",
  browseDatapacks: "مرور دیتاپک‌ها",
  dropNow: "رها کنید تا در این دنیا نصب شود",
  dropHint: "یا فایل‌های ZIP دیتاپک را اینجا رها کنید",
  available: "موجود در این نمونه",
  activate: "افزودن به دنیا",
  noDatapacks: "این دنیا هنوز دیتاپکی ندارد.",
  removeConfirm: "{{name}} از این دنیا حذف شود؟",
  disabledByWorld: "این دنیا این دیتاپک را خاموش کرده است. فقط خود بازی آن را دوباره روشن می‌کند: در صفحهٔ دیتاپک‌های بازی، یا با فرمان \u2066/datapack enable \"file/{{name}}\"\u2069 در همین دنیا.",
};
