// Simulated device library; entry points land here.
