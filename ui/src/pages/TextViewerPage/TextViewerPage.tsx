export default function TextViewerPage() {
  return <div className="vx-page" data-page="text-viewer-page" />;
}
