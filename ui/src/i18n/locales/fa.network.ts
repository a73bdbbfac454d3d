// Persian texts of the offline notice and of a task whose files could not be downloaded.
// Persian takes "one" for 0 and 1.
export const faNetwork = {
  network: {
    offlineTitle: "به اینترنت وصل نیستید",
    offlineBody: "فهرست نسخه‌های بازی بارگیری نشد. نمونه‌های نصب‌شده همچنان اجرا می‌شوند؛ برای نسخه‌های تازه به اینترنت نیاز است.",
    offlineDetails: "جزئیات",
    retry: "تلاش دوباره",
    filesFailed_one: "{{count}} فایل دانلود نشد: {{files}}",
    filesFailed_other: "{{count}} فایل دانلود نشد: {{files}}",
    hostsUnreachable: "دسترسی به {{hosts}} ممکن نشد. اتصال خود را بررسی کنید و دوباره تلاش کنید.",
    diskFull: "فضای کافی برای دانلود روی دیسک نیست.",
  },
} as const;
