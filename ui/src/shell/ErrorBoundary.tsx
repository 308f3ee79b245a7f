import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
  componentStack: string;
}

// Replaces the whole page when rendering fails, so the window never goes blank without a word.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, componentStack: '' };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const componentStack = info.componentStack ?? '';
    console.error('[render-crash]', error, error instanceof Error ? error.stack : undefined, componentStack);
    this.setState({ componentStack });
  }

  private copyDetails = async () => {
    const { error, componentStack } = this.state;
    if (!error) return;
    try {
      await navigator.clipboard.writeText(`${error.stack || error.message}\n${componentStack}`);
      window.alert('错误详情已复制，可粘贴反馈');
    } catch (e) {
      console.error('[render-crash] copy failed:', e);
    }
  };

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="vx-render-crash" role="alert">
        <p className="vx-render-crash-text">界面渲染出错：{error.message}</p>
        <button type="button" onClick={this.copyDetails}>
          复制错误详情
        </button>
        <p className="vx-render-crash-hint">可尝试按 Ctrl+R 重载窗口；若反复出现请带错误详情反馈</p>
      </div>
    );
  }
}
