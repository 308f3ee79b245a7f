export default function PasswordsWindowPage() {
  return <div className="vx-page" data-page="passwords-window-page" />;
}
